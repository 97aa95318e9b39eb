import QtQuick
import QtTest
import Zelvo.Ui

SheetTestCase {
    name: "ReceiveHistorySheet"

    Component {
        id: sheetComponent
        ReceiveHistorySheet {}
    }
    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    function openWith(entries) {
        store.history = entries;
        const sheet = openSheet(sheetComponent);
        dismissed.target = sheet;
        dismissed.clear();
        return sheet;
    }
    function entries() {
        return [
            store.makeHistoryEntry("h1", "IMG_2041.jpg", { fileType: "image" }),
            store.makeHistoryEntry("h2", "Link from Anna", { fileType: "text", savedPath: null,
                                                              textContent: "https://example.org" }),
            store.makeHistoryEntry("h3", "lost.bin", { savedPath: null, size: -1 }),
        ];
    }

    function test_openCopyRevealDelete() {
        const sheet = openWith(entries());
        click(part(sheet, "open-h1"));
        compare(store.lastCall("openFileOrReveal").args, ["/home/user/Downloads/Zelvo/IMG_2041.jpg"]);
        click(part(sheet, "reveal-h1"));
        compare(store.lastCall("revealInFileManager").args, ["/home/user/Downloads/Zelvo/IMG_2041.jpg"]);
        verify(!part(sheet, "copy-h1").visible);

        verify(!part(sheet, "reveal-h2").visible);
        click(part(sheet, "copy-h2"));
        click(part(sheet, "open-h2"));
        compare(store.callCount("copyText"), 2);
        compare(store.lastCall("copyText").args, ["https://example.org"]);
        compare(store.toastMessage, store.strings.copied);

        verify(!part(sheet, "reveal-h3").visible);
        verify(!part(sheet, "copy-h3").visible);
        store.clearCalls();
        click(part(sheet, "open-h3"));
        compare(store.calls.length, 0, "an entry with neither path nor text does nothing");

        click(part(sheet, "delete-h2"));
        compare(store.lastCall("deleteHistoryEntry").args, ["h2"]);
        compare(store.history.length, 2);
        verify(sheet.visible);
    }

    function test_clearAllSavesAndShowsTheEmptyState() {
        const sheet = openWith(entries());
        verify(!part(sheet, "emptyState").visible);
        click(part(sheet, "clearAllButton"));
        compare(store.history, []);
        compare(store.lastCall("saveHistory").args, [[]]);
        verify(part(sheet, "emptyState").visible);
        verify(!part(sheet, "clearAllButton").visible);
        verify(sheet.visible);
    }

    function test_emptyHistoryCloses() {
        const sheet = openWith([]);
        verify(part(sheet, "emptyState").visible);
        verify(!part(sheet, "clearAllButton").visible);
        keyClick(Qt.Key_Escape);
        click(part(sheet, "closeButton"));
        compare(dismissed.count, 2);
    }
}
