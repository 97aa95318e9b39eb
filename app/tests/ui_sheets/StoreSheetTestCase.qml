import QtQuick
import QtTest
import Zelvo.Ui

// What the tests of sheets share: a window-sized test case over the real
// store on the scripted engine (storeHarness), fresh for every test, and
// helpers that open a sheet over it, find its parts and rows, and drive it as
// a pointer, a keyboard or an assistive tool does.
TestCase {
    id: testCase

    readonly property ZelvoStore store: storeHarness.store

    width: 900
    height: 760
    visible: true
    when: windowShown

    function init() {
        storeHarness.reset();
    }

    // Opens a sheet made from `component` over the store with `props`, and
    // waits until it is open.
    function openSheet(component, props) {
        const sheet = createTemporaryObject(component, testCase,
                                            Object.assign({ store: storeHarness.store }, props || {}));
        verify(sheet, "sheet created");
        tryCompare(sheet, "opened", true);
        return sheet;
    }
    function part(sheet, name) {
        const found = findChild(sheet.contentItem, name);
        verify(found, "no part named " + name);
        return found;
    }
    function click(item) {
        verify(item.visible, item.objectName + " is visible");
        mouseClick(item);
    }
    // The accessibility actions, as assistive tools run them.
    function press(item) {
        verify(sheetTools.accessibleAction(item, "Press"), item.objectName + " offers Press");
    }
    function toggle(item) {
        verify(sheetTools.accessibleAction(item, "Toggle"), item.objectName + " offers Toggle");
    }
    // Everything of the sheet a screen reader can read.
    function readable(sheet) {
        return sheetTools.accessibleTexts(part(sheet, "sheetBody").parent);
    }
    function verifyReadable(sheet, text) {
        let texts = [];
        tryVerify(() => {
            texts = readable(sheet);
            return texts.indexOf(text) >= 0;
        }, 3000, "\"" + text + "\" is not in the accessibility tree: " + JSON.stringify(texts));
    }
    // The sheet is a dialog named by its title.
    function verifyDialog(sheet, title) {
        const dialog = sheetTools.enclosingDialog(part(sheet, "sheetBody"));
        compare(dialog.role, Accessible.Dialog);
        compare(dialog.name, title);
    }

    // The rows a list view has built (its delegates whose name starts with
    // `prefix`), once it has laid out what changed.
    function builtRows(list, prefix) {
        list.forceLayout();
        const rows = [];
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            const child = list.contentItem.children[i];
            if (child.objectName.indexOf(prefix) === 0 && child.visible)
                rows.push(child);
        }
        return rows;
    }
    function rowOf(list, name) {
        let found = null;
        tryVerify(() => {
            const rows = builtRows(list, name);
            found = rows.find((r) => r.objectName === name) || null;
            return found !== null;
        }, 5000, "row " + name);
        return found;
    }
}
