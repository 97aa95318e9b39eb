import QtQuick
import QtTest
import Zelvo.Ui

SheetTestCase {
    name: "LocalAddressesSheet"

    Component {
        id: sheetComponent
        LocalAddressesSheet {}
    }
    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    function test_eachPillCopiesItsOwnAddress() {
        store.localIps = ["192.168.1.20", "10.8.0.3"];
        store.boundPort = 53317;
        const sheet = openSheet(sheetComponent);
        const first = part(sheet, "address-192.168.1.20");
        compare(first.url, "http://192.168.1.20:53317");
        click(part(sheet, "address-10.8.0.3"));
        compare(store.lastCall("copyText").args, ["http://10.8.0.3:53317"]);
        compare(store.toastMessage, store.strings.copied);
        store.setSettings({ useHttps: true });
        compare(first.url, "https://192.168.1.20:53317");
    }

    function test_noAddressesStillCloses() {
        store.localIps = [];
        const sheet = openSheet(sheetComponent);
        dismissed.target = sheet;
        dismissed.clear();
        verify(!findChild(sheet.contentItem, "address-192.168.1.20"));
        keyClick(Qt.Key_Escape);
        click(part(sheet, "closeButton"));
        compare(dismissed.count, 2);
    }
}
