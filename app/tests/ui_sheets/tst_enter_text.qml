import QtQuick
import QtTest
import Zelvo.Ui

SheetTestCase {
    name: "EnterTextSheet"

    Component {
        id: sheetComponent
        EnterTextSheet {}
    }
    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    function openIt() {
        const sheet = openSheet(sheetComponent);
        dismissed.clear();
        dismissed.target = sheet;
        return sheet;
    }

    function test_returnInsertsANewLine() {
        const sheet = openIt();
        tryCompare(part(sheet, "editor"), "activeFocus", true);
        keyClick("a");
        keyClick(Qt.Key_Return);
        keyClick("b");
        compare(sheet.text, "a\nb");
        compare(store.calls.length, 0);
        compare(dismissed.count, 0);
    }

    function test_blankDisablesAdd() {
        const sheet = openIt();
        const add = part(sheet, "addButton");
        verify(!add.enabled);
        sheet.text = " \n\n \t";
        verify(!add.enabled);
    }

    function test_addGivesTheRawTextAndCloses() {
        const sheet = openIt();
        sheet.text = "\n\nhttps://example.org/a-long-link-that-keeps-going/and-going  \n";
        click(part(sheet, "addButton"));
        compare(store.lastCall("addTextToSelection").args, [sheet.text]);
        compare(store.selectedItems.length, 1);
        compare(store.selectedItems[0].fileName, "https://example.org/a-long-link-that-keeps…");
        compare(dismissed.count, 1);
    }

    function test_escapeCloses() {
        openIt();
        keyClick(Qt.Key_Escape);
        compare(dismissed.count, 1);
        compare(store.calls.length, 0);
    }
}
