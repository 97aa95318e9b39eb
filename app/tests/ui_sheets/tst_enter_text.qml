import QtQuick
import QtTest
import Zelvo.Ui

// The enter text sheet over the real store's selection.
StoreSheetTestCase {
    name: "EnterTextSheet"

    Component {
        id: sheetComponent
        EnterTextSheet {}
    }

    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    readonly property SelectedItemsModel items: store ? store.selection.selectedItems : null

    function openIt() {
        const sheet = openSheet(sheetComponent);
        dismissed.target = sheet;
        dismissed.clear();
        return sheet;
    }
    // A field of the first selected item (roles follow Qt.UserRole: id,
    // name, size, size text, type, MIME type, path, text).
    function firstItem(offset) {
        return items.data(items.index(0, 0), Qt.UserRole + offset);
    }

    function test_returnInsertsANewLine() {
        const sheet = openIt();
        verifyDialog(sheet, "Share text");
        tryCompare(part(sheet, "editor"), "activeFocus", true);
        keyClick("a");
        keyClick(Qt.Key_Return);
        keyClick("b");
        compare(sheet.text, "a\nb");
        compare(items.count, 0);
        compare(dismissed.count, 0);
    }

    function test_blankDisablesAdd() {
        const sheet = openIt();
        const add = part(sheet, "addButton");
        verify(!add.enabled);
        sheet.text = " \n\n \t";
        verify(!add.enabled);
        press(add);
        compare(items.count, 0);
        compare(dismissed.count, 0);
    }

    function test_addGivesTheTextAndCloses_data() {
        return [{ tag: "click" }, { tag: "Press" }];
    }
    function test_addGivesTheTextAndCloses(data) {
        const sheet = openIt();
        sheet.text = "\n\nhttps://example.org/a-long-link-that-keeps-going/and-going  \n";
        if (data.tag === "Press")
            press(part(sheet, "addButton"));
        else
            click(part(sheet, "addButton"));
        compare(items.count, 1);
        compare(firstItem(2), "https://example.org/a-long-link-that-keeps…");
        compare(firstItem(8), "https://example.org/a-long-link-that-keeps-going/and-going");
        compare(dismissed.count, 1);
    }

    function test_escapeAndCancelClose() {
        const sheet = openIt();
        keyClick(Qt.Key_Escape);
        click(part(sheet, "cancelButton"));
        press(part(sheet, "cancelButton"));
        compare(dismissed.count, 3);
        compare(items.count, 0);
    }
}
