import QtQuick
import QtTest
import Zelvo.Ui

// The selected items sheet over the real store's selection.
StoreSheetTestCase {
    name: "SelectedItemsSheet"

    Component {
        id: sheetComponent
        SelectedItemsSheet {}
    }

    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    readonly property SelectedItemsModel items: store ? store.selection.selectedItems : null

    function openWith(entries) {
        storeHarness.setSelection(entries);
        const sheet = openSheet(sheetComponent);
        dismissed.target = sheet;
        dismissed.clear();
        return sheet;
    }
    function row(sheet, id) {
        return rowOf(part(sheet, "itemList"), "item-" + id);
    }

    function test_rowsTitleAndAccessibleNames() {
        const sheet = openWith([{ fileName: "holiday.jpg", size: 2400000, fileType: "image" },
                                { fileName: "notes", size: 0, fileType: "text", textContent: "hi" }]);
        compare(part(sheet, "title").text, "Ready to send (2)");
        verifyDialog(sheet, "Ready to send (2)");
        verifyReadable(sheet, "holiday.jpg");
        verifyReadable(sheet, "2.4 MB");
        verifyReadable(sheet, "0 B");
        compare(findChild(row(sheet, "item-1"), "removeButton").Accessible.name, "Clear holiday.jpg");
    }

    function test_removeByClickAndByPressKeepsTheSheetOpen() {
        const sheet = openWith([{ fileName: "a.jpg", size: 1 }, { fileName: "b.jpg", size: 2 },
                                { fileName: "c.jpg", size: 3 }]);
        click(findChild(row(sheet, "item-2"), "removeButton"));
        compare(items.count, 2);
        press(findChild(row(sheet, "item-1"), "removeButton"));
        compare(items.count, 1);
        compare(part(sheet, "title").text, "Ready to send (1)");
        compare(dismissed.count, 0);
        verify(sheet.visible);
    }

    function test_clearAllEmptiesAndCloses_data() {
        return [{ tag: "click" }, { tag: "Press" }, { tag: "empty" }];
    }
    function test_clearAllEmptiesAndCloses(data) {
        const sheet = openWith(data.tag === "empty" ? [] : [{ fileName: "a.jpg", size: 1 }]);
        const clear = part(sheet, "clearAllButton");
        verify(clear.enabled);
        if (data.tag === "Press")
            press(clear);
        else
            click(clear);
        compare(items.count, 0);
        compare(dismissed.count, 1);
    }

    function test_closeAndEscape() {
        const sheet = openWith([{ fileName: "a.jpg", size: 1 }]);
        keyClick(Qt.Key_Escape);
        click(part(sheet, "closeButton"));
        press(part(sheet, "closeButton"));
        compare(dismissed.count, 3);
        compare(items.count, 1);
    }

    // A removal clicked and then Return: nothing more is removed.
    function test_returnRepeatsNoRemoval() {
        const sheet = openWith([{ fileName: "a.jpg", size: 1 }, { fileName: "b.jpg", size: 2 },
                                { fileName: "c.jpg", size: 3 }]);
        click(findChild(row(sheet, "item-3"), "removeButton"));
        compare(items.count, 2);
        keyClick(Qt.Key_Return);
        compare(items.count, 2);
    }

    // Ten thousand items: only the rows on screen are built.
    function test_aLargeSelectionBuildsOnlyTheRowsOnScreen() {
        storeHarness.setManySelected(10000, "IMG_");
        const sheet = openSheet(sheetComponent);
        const list = part(sheet, "itemList");
        compare(list.count, 10000);
        verify(list.height <= 280);
        waitForItemPolished(list);
        const built = builtRows(list, "item-").length;
        verify(built > 0 && built < 20, built + " rows built");
        compare(part(sheet, "title").text, "Ready to send (10000)");
    }
}
