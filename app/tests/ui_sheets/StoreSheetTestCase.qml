import QtQuick
import QtTest
import Zelvo.Ui

// What the tests of sheets on the typed store share: a window-sized test case
// over the real store on the scripted engine (storeHarness), fresh for every
// test, and helpers that open a sheet over it and find its parts.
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
}
