import QtQuick
import QtTest
import Zelvo.Ui

SheetTestCase {
    name: "SelectedItemsSheet"

    Component {
        id: sheetComponent
        SelectedItemsSheet {}
    }
    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    function openWith(items) {
        store.selectedItems = items;
        store.clearCalls();
        const sheet = openSheet(sheetComponent);
        dismissed.clear();
        dismissed.target = sheet;
        return sheet;
    }

    function test_removeKeepsTheSheetOpen() {
        const a = store.makeFileItem("Quarterly report (final).pdf", 1250000);
        const b = store.makeFileItem("empty.txt", 0);
        const sheet = openWith([a, b]);
        compare(part(sheet, "title").text, "Ready to send (2)");
        click(part(sheet, "remove-" + a.id));
        compare(store.lastCall("removeSelectedItem").args, [a.id]);
        compare(part(sheet, "title").text, "Ready to send (1)");
        verify(sheet.visible);
        compare(dismissed.count, 0);
    }

    function test_emptySelectionStillClears() {
        const sheet = openWith([]);
        compare(part(sheet, "title").text, "Ready to send (0)");
        const clear = part(sheet, "clearAllButton");
        verify(clear.visible && clear.enabled);
        click(clear);
        compare(names(store.calls), "clearSelection");
        compare(dismissed.count, 1);
    }

    function test_closeAndEscape() {
        const sheet = openWith([store.makeFileItem("a.png", 10)]);
        click(part(sheet, "closeButton"));
        keyClick(Qt.Key_Escape);
        compare(dismissed.count, 2);
        compare(store.calls.length, 0);
    }
}
