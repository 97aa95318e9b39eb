import QtQuick
import QtTest
import Zelvo.Ui

// The local addresses sheet over the real store's addresses and port.
StoreSheetTestCase {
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
        storeHarness.setLocalIps(["192.168.1.20", "10.8.0.3"]);
        const port = store.network.boundPort;
        const sheet = openSheet(sheetComponent);
        verifyDialog(sheet, "Local IP addresses");
        const first = part(sheet, "address-192.168.1.20");
        compare(first.url, "http://192.168.1.20:" + port);
        verifyReadable(sheet, "http://10.8.0.3:" + port);
        click(part(sheet, "address-10.8.0.3"));
        press(part(sheet, "address-192.168.1.20"));
        compare(storeHarness.copiedTexts, ["http://10.8.0.3:" + port, "http://192.168.1.20:" + port]);
        compare(store.window.toastMessage, store.window.strings.copied);
        keyClick(Qt.Key_Return);
        compare(storeHarness.copiedTexts.length, 2, "Return repeats no copy");
        store.appSettings.setUseHttps(true);
        tryCompare(first, "url", "https://192.168.1.20:" + store.network.boundPort);
    }

    function test_noAddressesStillCloses() {
        storeHarness.setLocalIps([]);
        const sheet = openSheet(sheetComponent);
        dismissed.target = sheet;
        dismissed.clear();
        verify(!findChild(sheet.contentItem, "address-192.168.1.20"));
        keyClick(Qt.Key_Escape);
        click(part(sheet, "closeButton"));
        press(part(sheet, "closeButton"));
        compare(dismissed.count, 3);
    }
}
