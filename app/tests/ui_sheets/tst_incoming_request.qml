import QtQuick
import QtTest
import Zelvo.Ui

// The incoming request sheet over the real store: offers as a sender makes
// them (quick save off, so the request waits for the user), ticks through
// the store's one operation, answers as the engine receives them.
StoreSheetTestCase {
    name: "IncomingRequestSheet"

    Component {
        id: sheetComponent
        IncomingRequestSheet {}
    }

    readonly property IncomingRequest request: store ? store.transfers.incomingRequest : null

    function offer(names) {
        store.appSettings.setQuickSave(Zelvo.QuickSaveMode.off);
        storeHarness.offerFiles("S", "Anna's Pixel", names, names.map(() => 2048));
        verify(request.active, "the request waits for the user");
        return openSheet(sheetComponent);
    }
    function box(sheet, fileId) {
        return findChild(rowOf(part(sheet, "fileList"), "offer-" + fileId), "offerBox");
    }
    function lastAnswer() {
        const answers = storeHarness.engineAnswers();
        return answers.length ? answers[answers.length - 1] : "";
    }

    function test_subtitleCountsEveryOfferAndIsReadable() {
        const sheet = offer(["a.jpg"]);
        compare(sheet.subtitle, "Anna's Pixel wants to send 1 item(s)");
        verifyReadable(sheet, "Anna's Pixel wants to send 1 item(s)");
        verifyReadable(sheet, "a.jpg");
        verifyReadable(sheet, "2 KB");
        verifyDialog(sheet, "Incoming transfer");
    }

    // Clicks, Space and the Toggle action all tick through the store, and
    // the box shows the store's state.
    function test_everyWayOfTickingGoesThroughTheStore() {
        const sheet = offer(["a.jpg", "b.pdf"]);
        const first = box(sheet, "1");
        compare(first.Accessible.role, Accessible.CheckBox);
        click(first);
        compare(request.selectedCount, 1);
        verify(!first.checked);
        first.forceActiveFocus();
        keyClick(Qt.Key_Space);
        compare(request.selectedCount, 2);
        verify(first.checked);
        toggle(first);
        compare(request.selectedCount, 1, "Toggle unticks in the store");
        verify(!first.checked, "the box shows the store's state");
        press(first);
        compare(request.selectedCount, 2, "Press ticks like a click");
        verify(first.checked);
    }

    // Unticked through its accessibility action, a file is not stored.
    function test_accessibleUntickLeavesTheFileOut() {
        const sheet = offer(["a.jpg", "b.pdf"]);
        toggle(box(sheet, "2"));
        verify(!box(sheet, "2").checked);
        press(part(sheet, "acceptButton"));
        compare(lastAnswer(), "prepare_upload S [\"1\"]");
        compare(store.transfers.activeTransfer.fileCount, 1);
        tryCompare(sheet, "visible", false);
    }

    function test_untickingAllDisablesAcceptAndReturn() {
        const sheet = offer(["a.jpg", "b.pdf"]);
        const accept = part(sheet, "acceptButton");
        verify(accept.enabled);
        click(box(sheet, "1"));
        click(box(sheet, "2"));
        verify(!accept.enabled);
        const answers = storeHarness.engineAnswers().length;
        keyClick(Qt.Key_Return);
        verify(request.active, "Return with nothing ticked does nothing");
        press(accept);
        compare(storeHarness.engineAnswers().length, answers, "nor does a disabled Accept");
        click(box(sheet, "2"));
        verify(accept.enabled);
        keyClick(Qt.Key_Return);
        compare(lastAnswer(), "prepare_upload S [\"2\"]");
        verify(!request.active);
    }

    // Return stays Accept after a box was clicked (the box has the focus).
    function test_returnAcceptsWhereverTheFocusIs() {
        const sheet = offer(["a.jpg", "b.pdf"]);
        click(box(sheet, "2"));
        click(box(sheet, "2"));
        keyClick(Qt.Key_Return);
        compare(lastAnswer(), "prepare_upload S [\"1\",\"2\"]");
    }

    function test_escapeAndDeclineDecline_data() {
        return [{ tag: "Escape" }, { tag: "click" }, { tag: "Press" }];
    }
    function test_escapeAndDeclineDecline(data) {
        const sheet = offer(["a.jpg"]);
        if (data.tag === "Escape")
            keyClick(Qt.Key_Escape);
        else if (data.tag === "click")
            click(part(sheet, "declineButton"));
        else
            press(part(sheet, "declineButton"));
        compare(lastAnswer(), "prepare_upload S -");
        verify(!request.active);
        tryCompare(sheet, "visible", false);
    }

    // A sender of twenty thousand files: the sheet builds the rows it shows,
    // and a tick changes one row.
    function test_aLargeOfferBuildsOnlyTheRowsOnScreen() {
        const names = [];
        for (let i = 0; i < 20000; ++i)
            names.push("IMG_" + (100000 + i) + ".jpg");
        const sheet = offer(names);
        const list = part(sheet, "fileList");
        compare(list.count, 20000);
        compare(list.height, 240);
        waitForItemPolished(list);
        const built = builtRows(list, "offer-").length;
        verify(built > 0 && built < 20, built + " rows built");
        const spy = createTemporaryQmlObject(
            "import QtTest; SignalSpy { signalName: \"dataChanged\" }", list);
        spy.target = request.offers;
        click(box(sheet, "1"));
        compare(spy.count, 1);
        compare(spy.signalArguments[0][0].row, 0);
        compare(spy.signalArguments[0][1].row, 0);
        compare(request.selectedCount, 19999);
    }
}
