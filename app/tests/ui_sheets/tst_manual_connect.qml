import QtQuick
import QtTest
import Zelvo.Ui

// The manual connect sheet over the real store: the address reaches the
// store's probe trimmed.
StoreSheetTestCase {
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
        dismissed.target = sheet;
        dismissed.clear();
        return sheet;
    }
    function probed(count) {
        tryVerify(() => storeHarness.probedAddresses().length >= count, 5000, count + " probes");
        return storeHarness.probedAddresses();
    }

    function test_blankDisablesConnect() {
        const sheet = openIt();
        verifyDialog(sheet, "Address");
        const connect = part(sheet, "connectButton");
        sheet.address = " \n\t ";
        verify(!connect.enabled);
        keyClick(Qt.Key_Return);
        press(connect);
        compare(dismissed.count, 0);
        wait(50);
        compare(storeHarness.probedAddresses(), []);
    }

    function test_submitTrims_data() {
        return [
            { tag: "address with port", text: "  192.168.1.40:53317 \n", probe: "192.168.1.40:53317" },
            { tag: "short form", text: "#135", probe: "192.168.1.135:47000" },
        ];
    }
    function test_submitTrims(data) {
        const sheet = openIt();
        sheet.address = data.text;
        click(part(sheet, "connectButton"));
        compare(dismissed.count, 1);
        compare(probed(1)[0], data.probe);
    }

    function test_returnAndPressSubmitOnce_data() {
        return [{ tag: "Return" }, { tag: "Press" }];
    }
    function test_returnAndPressSubmitOnce(data) {
        const sheet = openIt();
        tryCompare(part(sheet, "addressField"), "activeFocus", true);
        for (const key of "10.0.0.7")
            keyClick(key);
        if (data.tag === "Return")
            keyClick(Qt.Key_Return);
        else
            press(part(sheet, "connectButton"));
        compare(dismissed.count, 1);
        compare(probed(1)[0].indexOf("10.0.0.7:"), 0);
        wait(50);
        compare(storeHarness.probedAddresses().length, 1);
    }

    // Cancel pressed and dragged off (it keeps the focus), then Return:
    // Return is still Connect.
    function test_returnConnectsAfterAButtonTookTheFocus() {
        const sheet = openIt();
        sheet.address = "10.0.0.9";
        const cancel = part(sheet, "cancelButton");
        mousePress(cancel);
        mouseMove(cancel, -20, -20);
        mouseRelease(cancel, -20, -20);
        compare(dismissed.count, 0);
        keyClick(Qt.Key_Return);
        compare(dismissed.count, 1);
        compare(probed(1)[0].indexOf("10.0.0.9:"), 0);
    }

    function test_escapeAndCancelOnlyClose() {
        const sheet = openIt();
        keyClick(Qt.Key_Escape);
        click(part(sheet, "cancelButton"));
        press(part(sheet, "cancelButton"));
        compare(dismissed.count, 3);
        wait(50);
        compare(storeHarness.probedAddresses(), []);
    }
}
