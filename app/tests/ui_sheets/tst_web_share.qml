import QtQuick
import QtTest
import Zelvo.Ui

SheetTestCase {
    name: "WebShareSheet"

    Component {
        id: sheetComponent
        WebShareSheet {}
    }

    property var opened: []
    property var picks: []

    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    function openIn(context) {
        opened = [];
        picks = [];
        const sheet = openSheet(sheetComponent, { context: context });
        sheet.openUrl = (url) => { opened.push(url); };
        sheet.pickFiles = (done) => { picks.push(done); };
        // the sheet settles at the height of its content (laid out first: the
        // share turning on grows it, animated)
        waitForRendering(sheet.contentItem);
        tryVerify(() => Math.abs(sheet.height - sheet.implicitHeight) < 1, 3000);
        return sheet;
    }
    function modeCalls() {
        return store.callsNamed("restartNetworkServices").length;
    }

    function test_receiveStartsTheUploadShareAtOnce() {
        store.webSharePin = "2468";
        const sheet = openIn("receive");
        compare(store.webShareMode, "upload");
        compare(store.lastCall("restartNetworkServices").args, [true]);
        compare(sheet.pinText, "2468", "the stored PIN is the draft");
        verify(part(sheet, "sharePanel").visible);
        compare(part(sheet, "modePicker").value, 1);
    }

    function test_receiveTreatsADownloadShareAsOff() {
        store.webShareMode = "download";
        openIn("receive");
        compare(store.webShareMode, "upload");
    }

    function test_sendWithItemsStartsTheDownloadShare() {
        store.selectedItems = [store.makeFileItem("a.jpg", 10), store.makeFileItem("b.jpg", 20)];
        const sheet = openIn("send");
        compare(store.webShareMode, "download");
        compare(part(sheet, "countPill").visible, true);
        compare(part(sheet, "pickButton").text, store.strings.webShareAddMoreBtn);
    }

    function test_sendWithoutItemsStaysOffAndACancelledPickChangesNothing() {
        const sheet = openIn("send");
        compare(store.webShareMode, "off");
        compare(modeCalls(), 0);
        verify(!part(sheet, "countPill").visible);
        compare(part(sheet, "pickButton").text, store.strings.webSharePickFilesBtn);
        mouseClick(part(sheet, "modePicker"), part(sheet, "modePicker").width * 0.75, part(sheet, "modePicker").height / 2);
        compare(picks.length, 1, "On opens the file picker");
        compare(store.webShareMode, "off");
        compare(modeCalls(), 0);
        compare(part(sheet, "modePicker").value, 0);
        verify(!part(sheet, "sharePanel").visible);
    }

    function test_pickedFilesStartTheShareAtOnce() {
        const sheet = openIn("send");
        sheet.pinText = "77";
        click(part(sheet, "pickButton"));
        compare(picks.length, 1);
        picks[0](["file:///home/user/Pictures/cat.jpg"]);
        compare(names(store.calls), "addUrlsToSelection,restartNetworkServices");
        compare(store.webShareMode, "download");
        compare(store.webSharePin, "77");
        compare(part(sheet, "countPill").visible, true);
        sheet.filesPicked([]);
        compare(store.calls.length, 2, "an empty pick changes nothing");
    }

    function test_pinIsStoredOnlyOnSaveOrReturn() {
        const sheet = openIn("receive");
        store.clearCalls();
        const field = part(sheet, "pinField");
        field.forceActiveFocus();
        keyClick(" ");
        keyClick("4");
        compare(store.webSharePin, "", "typing alone stores nothing");
        compare(store.calls.length, 0);
        keyClick(Qt.Key_Return);
        compare(store.webSharePin, " 4", "stored untrimmed");
        compare(names(store.calls), "restartNetworkServices");
        sheet.pinText = "";
        click(part(sheet, "saveButton"));
        compare(store.webSharePin, "", "an empty PIN turns it off");
        compare(modeCalls(), 2);
    }

    function test_offStopsTheShareWithTheDraft() {
        const sheet = openIn("receive");
        sheet.pinText = "9";
        sheet.choose(0);
        compare(store.webShareMode, "off");
        compare(store.webSharePin, "9");
        verify(!part(sheet, "sharePanel").visible);
    }

    function test_addressQrAndBrowser() {
        store.setSettings({ useHttps: true });
        store.localIps = ["192.168.1.20", "10.0.0.2"];
        const sheet = openIn("receive");
        compare(sheet.shareUrl, "https://192.168.1.20:3333");
        const qr = part(sheet, "qrImage");
        tryCompare(qr, "status", Image.Ready);
        verify(part(sheet, "qrTile").visible);
        // the code on screen reads back as the address (the whole window is
        // grabbed: the reader finds the one code in it)
        const path = sheetTools.tempPath("web-share-qr.png");
        waitForRendering(part(sheet, "qrTile"));
        grabImage(this).save(path);
        compare(sheetTools.decodeQr(path), "https://192.168.1.20:3333");
        click(part(sheet, "addressPill"));
        compare(store.lastCall("copyText").args, ["https://192.168.1.20:3333"]);
        click(part(sheet, "browserButton"));
        compare(opened, ["https://192.168.1.20:3333"]);
        store.localIps = [];
        verify(!part(sheet, "qrTile").visible);
        verify(!part(sheet, "addressPill").visible);
        verify(part(sheet, "pinField").visible);
    }

    function test_closingLeavesTheShareOn() {
        const sheet = openIn("receive");
        dismissed.target = sheet;
        dismissed.clear();
        keyClick(Qt.Key_Escape);
        compare(dismissed.count, 1);
        click(part(sheet, "closeButton"));
        compare(dismissed.count, 2);
        compare(store.webShareMode, "upload");
    }
}
