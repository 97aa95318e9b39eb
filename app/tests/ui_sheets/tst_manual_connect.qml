import QtQuick
import QtTest
import Zelvo.Ui

SheetTestCase {
    name: "ManualConnectSheet"

    Component {
        id: sheetComponent
        ManualConnectSheet {}
    }
    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    function openIt() {
        const sheet = openSheet(sheetComponent);
        dismissed.clear();
        dismissed.target = sheet;
        return sheet;
    }

    function test_blankDisablesConnect() {
        const sheet = openIt();
        const connect = part(sheet, "connectButton");
        verify(!connect.enabled);
        sheet.address = "  \n\t ";
        verify(!connect.enabled);
        keyClick(Qt.Key_Return);
        compare(store.callCount("probeManualAddress"), 0);
        compare(dismissed.count, 0);
    }

    function test_submitTrims_data() {
        return [
            { tag: "address with port", text: "  192.168.1.40:53317 \n", sent: "192.168.1.40:53317" },
            { tag: "short form", text: "#135", sent: "#135" },
            { tag: "inner space kept", text: "\t10.0.0.5 x ", sent: "10.0.0.5 x" },
        ];
    }
    function test_submitTrims(data) {
        const sheet = openIt();
        sheet.address = data.text;
        click(part(sheet, "connectButton"));
        compare(store.lastCall("probeManualAddress").args, [data.sent]);
        compare(dismissed.count, 1);
    }

    function test_returnInTheFieldSubmitsOnce() {
        const sheet = openIt();
        tryCompare(part(sheet, "addressField"), "activeFocus", true);
        keyClick("1");
        keyClick(".");
        keyClick("2");
        keyClick(Qt.Key_Return);
        compare(store.callCount("probeManualAddress"), 1);
        compare(store.lastCall("probeManualAddress").args, ["1.2"]);
    }

    function test_escapeAndCancelOnlyClose() {
        const sheet = openIt();
        keyClick(Qt.Key_Escape);
        click(part(sheet, "cancelButton"));
        compare(dismissed.count, 2);
        compare(store.calls.length, 0);
    }
}
