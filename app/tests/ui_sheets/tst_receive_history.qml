import QtQuick
import QtTest
import Zelvo.Ui

// The receive history sheet over the real store's history.
StoreSheetTestCase {
    name: "ReceiveHistorySheet"

    Component {
        id: sheetComponent
        ReceiveHistorySheet {}
    }

    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    readonly property HistoryListModel entries: store ? store.receiveHistory.entries : null

    function openWith(list) {
        storeHarness.setHistory(list);
        const sheet = openSheet(sheetComponent);
        dismissed.target = sheet;
        dismissed.clear();
        return sheet;
    }
    function row(sheet, id) {
        return rowOf(part(sheet, "entryList"), "entry-" + id);
    }
    function threeEntries() {
        return [{ fileName: "report.pdf", fileType: "pdf", size: 2048, senderAlias: "Office PC",
                  savedPath: "/home/ana/Downloads/Zelvo/report.pdf" },
                { fileName: "Link from Anna", fileType: "text", size: 28, senderAlias: "Anna's iPad",
                  textContent: "https://example.org/recipes" },
                { fileName: "lost.bin", size: 0 }];
    }

    function test_openCopyRevealDelete() {
        const sheet = openWith(threeEntries());
        const file = row(sheet, "h1");
        verify(findChild(file, "revealButton").visible);
        verify(!findChild(file, "copyButton").visible);
        click(findChild(file, "openButton"));
        compare(storeHarness.openedPaths, ["/home/ana/Downloads/Zelvo/report.pdf"]);
        press(findChild(file, "openButton"));
        compare(storeHarness.openedPaths.length, 2);
        click(findChild(file, "revealButton"));
        press(findChild(file, "revealButton"));
        compare(storeHarness.revealedPaths, ["/home/ana/Downloads/Zelvo/report.pdf",
                                             "/home/ana/Downloads/Zelvo/report.pdf"]);

        const text = row(sheet, "h2");
        verify(!findChild(text, "revealButton").visible);
        click(findChild(text, "copyButton"));
        press(findChild(text, "copyButton"));
        click(findChild(text, "openButton"));
        compare(storeHarness.copiedTexts, ["https://example.org/recipes", "https://example.org/recipes",
                                           "https://example.org/recipes"]);
        compare(store.window.toastMessage, "Copied to clipboard");

        const bare = row(sheet, "h3");
        verify(!findChild(bare, "revealButton").visible && !findChild(bare, "copyButton").visible);
        click(findChild(bare, "openButton"));
        compare(storeHarness.openedPaths.length, 2, "an entry with neither does nothing");

        press(findChild(bare, "deleteButton"));
        click(findChild(row(sheet, "h2"), "deleteButton"));
        compare(entries.count, 1);
        verify(sheet.visible);
    }

    // Row buttons say which row they act on; every text is readable.
    function test_accessibleNamesAndTexts() {
        const sheet = openWith(threeEntries());
        verifyDialog(sheet, "History");
        const file = row(sheet, "h1");
        compare(findChild(file, "revealButton").Accessible.name, "File manager report.pdf");
        compare(findChild(file, "deleteButton").Accessible.name, "Clear report.pdf");
        compare(findChild(row(sheet, "h2"), "copyButton").Accessible.name, "Copy Link from Anna");
        verifyReadable(sheet, "Office PC \u2022 2 KB");
        verifyReadable(sheet, "Kitchen Mac \u2022 0 B");
    }

    function test_clearAllShowsTheEmptyStateAndIsSaved_data() {
        return [{ tag: "click" }, { tag: "Press" }];
    }
    function test_clearAllShowsTheEmptyStateAndIsSaved(data) {
        const sheet = openWith(threeEntries());
        const clear = part(sheet, "clearAllButton");
        if (data.tag === "Press")
            press(clear);
        else
            click(clear);
        compare(entries.count, 0);
        verify(part(sheet, "emptyState").visible);
        verify(!clear.visible);
        verify(sheet.visible);
        verifyReadable(sheet, "No received files yet");
    }

    function test_emptyHistoryShowsItsTextAndCloses() {
        const sheet = openWith([]);
        verify(part(sheet, "emptyState").visible);
        verify(!part(sheet, "clearAllButton").visible);
        verifyReadable(sheet, "No received files yet");
        keyClick(Qt.Key_Escape);
        press(part(sheet, "closeButton"));
        compare(dismissed.count, 2);
    }

    // A file opened and then Return: the history has no default action, so
    // the file does not open again.
    function test_returnReopensNothing() {
        const sheet = openWith(threeEntries());
        click(findChild(row(sheet, "h1"), "openButton"));
        click(findChild(row(sheet, "h2"), "copyButton"));
        keyClick(Qt.Key_Return);
        keyClick(Qt.Key_Enter);
        compare(storeHarness.openedPaths.length, 1);
        compare(storeHarness.copiedTexts.length, 1);
    }

    function test_aLongHistoryBuildsOnlyTheRowsOnScreen() {
        const list = [];
        for (let i = 0; i < 50; ++i)
            list.push({ fileName: "IMG_" + i + ".jpg", fileType: "image", size: 4096 });
        const sheet = openWith(list);
        const view = part(sheet, "entryList");
        compare(view.count, 50);
        verify(view.height <= 320);
        waitForItemPolished(view);
        const built = builtRows(view, "entry-").length;
        verify(built > 0 && built < 20, built + " rows built");
    }
}
