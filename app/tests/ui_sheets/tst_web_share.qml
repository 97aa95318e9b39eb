import QtQuick
import QtTest
import Zelvo.Ui

// The web share sheet over the real store: the share it turns on and off is
// the store's, and the server it restarts is started with it.
StoreSheetTestCase {
    id: testCase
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

    readonly property NetworkState network: store ? store.network : null

    function openIn(context) {
        opened = [];
        picks = [];
        const sheet = openSheet(sheetComponent, { context: context, usesDesktop: false });
        sheet.browserOpened.connect((url) => { opened.push(url); });
        sheet.filesWanted.connect(() => { picks.push(true); });
        // the sheet settles at the height of its content (laid out first: the
        // share turning on grows it, animated)
        waitForRendering(sheet.contentItem);
        tryVerify(() => Math.abs(sheet.height - Math.min(sheet.implicitHeight, sheet.maximumHeight)) < 1, 3000);
        return sheet;
    }
    // The configuration of the server started last.
    function lastServer() {
        const configs = storeHarness.serverConfigs();
        return configs.length ? configs[configs.length - 1] : ({});
    }
    // Waits until the store's restarts have started a server that `test`
    // accepts.
    function verifyServer(test, what) {
        tryVerify(() => test(lastServer()), 5000, what + ": " + JSON.stringify(lastServer()));
    }
    function starts() {
        return storeHarness.serverConfigs().length;
    }

    function test_receiveStartsTheUploadShareAtOnce() {
        network.stopWebShare("2468");
        const sheet = openIn(Zelvo.WebShareContext.receiveFromWeb);
        compare(network.webShareMode, Zelvo.WebShareMode.upload);
        verifyServer((c) => c.webMode === "upload", "upload share");
        compare(sheet.pinText, "2468", "the stored PIN is the draft");
        verify(part(sheet, "sharePanel").visible);
        compare(part(sheet, "modePicker").value, 1);
        verifyDialog(sheet, "Receive from Web");
        verifyReadable(sheet, "Upload files from any web browser");
        verifyReadable(sheet, store.window.strings.webShareReceiveHint);
    }

    function test_receiveTreatsADownloadShareAsOff() {
        network.startWebShare(Zelvo.WebShareMode.download, "");
        openIn(Zelvo.WebShareContext.receiveFromWeb);
        compare(network.webShareMode, Zelvo.WebShareMode.upload);
    }

    function test_sendWithItemsStartsTheDownloadShare() {
        storeHarness.setSelection([{ fileName: "a.jpg", size: 10 }, { fileName: "b.jpg", size: 20 }]);
        const sheet = openIn(Zelvo.WebShareContext.sendViaWeb);
        compare(network.webShareMode, Zelvo.WebShareMode.download);
        verify(part(sheet, "countPill").visible);
        verifyReadable(sheet, "2 items");
        compare(part(sheet, "pickButton").text, store.window.strings.webShareAddMoreBtn);
    }

    function test_sendWithoutItemsStaysOffAndACancelledPickChangesNothing() {
        const before = starts();
        const sheet = openIn(Zelvo.WebShareContext.sendViaWeb);
        compare(network.webShareMode, Zelvo.WebShareMode.off);
        verify(!part(sheet, "countPill").visible);
        compare(part(sheet, "pickButton").text, store.window.strings.webSharePickFilesBtn);
        const picker = part(sheet, "modePicker");
        mouseClick(picker, picker.width * 0.75, picker.height / 2);
        compare(picks.length, 1, "On opens the file picker");
        compare(network.webShareMode, Zelvo.WebShareMode.off);
        compare(picker.value, 0);
        verify(!part(sheet, "sharePanel").visible);
        wait(50);
        compare(starts(), before, "nothing restarted");
    }

    function test_pickedFilesStartTheShareAtOnce() {
        const sheet = openIn(Zelvo.WebShareContext.sendViaWeb);
        sheet.pinText = "77";
        press(part(sheet, "pickButton"));
        compare(picks.length, 1);
        const file = sheetTools.tempPath("cat.jpg");
        sheet.filesPicked(["file://" + file]);
        compare(network.webShareMode, Zelvo.WebShareMode.download);
        compare(network.webSharePin, "77");
        verifyServer((c) => c.webMode === "download" && c.webPin === "77", "download share");
        const count = starts();
        sheet.filesPicked([]);
        wait(50);
        compare(starts(), count, "an empty pick changes nothing");
    }

    function test_pinIsStoredOnlyOnSaveOrReturn() {
        storeHarness.setSelection([{ fileName: "a.jpg", size: 10 }]);
        const sheet = openIn(Zelvo.WebShareContext.sendViaWeb);
        const field = part(sheet, "pinField");
        field.forceActiveFocus();
        keyClick(" ");
        keyClick("4");
        compare(network.webSharePin, "", "typing alone stores nothing");
        keyClick(Qt.Key_Return);
        compare(network.webSharePin, " 4", "stored untrimmed");
        verifyServer((c) => c.webPin === "4", "PIN saved");
        sheet.pinText = "";
        press(part(sheet, "saveButton"));
        compare(network.webSharePin, "", "an empty PIN turns it off");
        verifyServer((c) => c.webMode === "download" && !("webPin" in c), "PIN off");
    }

    function test_offStopsTheShareWithTheDraft() {
        const sheet = openIn(Zelvo.WebShareContext.receiveFromWeb);
        sheet.pinText = "9";
        sheet.choose(0);
        compare(network.webShareMode, Zelvo.WebShareMode.off);
        compare(network.webSharePin, "9");
        verify(!part(sheet, "sharePanel").visible);
    }

    function test_addressQrAndBrowser() {
        store.appSettings.setUseHttps(true);
        storeHarness.setLocalIps(["192.168.1.20", "10.0.0.2"]);
        const sheet = openIn(Zelvo.WebShareContext.receiveFromWeb);
        const address = "https://192.168.1.20:" + network.boundPort;
        compare(sheet.shareUrl, address);
        const qr = part(sheet, "qrImage");
        tryCompare(qr, "status", Image.Ready);
        verify(part(sheet, "qrTile").visible);
        // the code on screen reads back as the address (the whole window is
        // grabbed: the reader finds the one code in it)
        const path = sheetTools.tempPath("web-share-qr.png");
        waitForRendering(part(sheet, "qrTile"));
        grabImage(testCase).save(path);
        compare(sheetTools.decodeQr(path), address);
        click(part(sheet, "addressPill"));
        compare(storeHarness.copiedTexts, [address]);
        press(part(sheet, "addressPill"));
        compare(storeHarness.copiedTexts, [address, address]);
        click(part(sheet, "browserButton"));
        press(part(sheet, "browserButton"));
        compare(opened, [address, address]);
        storeHarness.setLocalIps([]);
        verify(!part(sheet, "qrTile").visible);
        verify(!part(sheet, "addressPill").visible);
        verify(part(sheet, "pinField").visible);
    }

    function test_closingLeavesTheShareOn() {
        const sheet = openIn(Zelvo.WebShareContext.receiveFromWeb);
        dismissed.target = sheet;
        dismissed.clear();
        keyClick(Qt.Key_Escape);
        compare(dismissed.count, 1);
        click(part(sheet, "closeButton"));
        compare(dismissed.count, 2);
        press(part(sheet, "closeButton"));
        compare(dismissed.count, 3);
        compare(network.webShareMode, Zelvo.WebShareMode.upload);
    }

    // A copy clicked and then Return: Return is not the pill's (the sheet has
    // no default action), so nothing is copied again.
    function test_returnDoesNotRepeatAClickedButton() {
        storeHarness.setLocalIps(["192.168.1.20"]);
        const sheet = openIn(Zelvo.WebShareContext.receiveFromWeb);
        click(part(sheet, "addressPill"));
        compare(storeHarness.copiedTexts.length, 1);
        keyClick(Qt.Key_Return);
        keyClick(Qt.Key_Enter);
        compare(storeHarness.copiedTexts.length, 1, "Return repeats no copy");
    }

    // At the window's minimum size the sheet fits: its rows scroll inside and
    // Close stays in the window.
    function test_fitsTheMinimumWindow() {
        testCase.width = 780;
        testCase.height = 540;
        store.appSettings.setUseHttps(true);
        storeHarness.setLocalIps(["192.168.178.123"]);
        const sheet = openIn(Zelvo.WebShareContext.receiveFromWeb);
        tryCompare(part(sheet, "qrImage"), "status", Image.Ready);
        tryVerify(() => sheet.height <= 540 - 2 * sheet.windowMargin + 0.5, 3000, "height " + sheet.height);
        verify(sheet.y >= 0 && sheet.y + sheet.height <= 540, "sheet inside: " + sheet.y + " + " + sheet.height);
        const close = part(sheet, "closeButton");
        const bottom = close.mapToItem(testCase, 0, close.height).y;
        verify(bottom <= 540, "Close ends at " + bottom);
        verify(sheet.scrolls, "the rows scroll inside");
        click(close);
        testCase.width = 900;
        testCase.height = 760;
    }
}
