import QtQuick
import QtTest
import ui_support

// What every sheet test shares: a window-sized test case, the fake store, and
// helpers that open a sheet over it and find its parts.
TestCase {
    id: testCase

    property alias store: fakeStore

    width: 900
    height: 760
    visible: true
    when: windowShown

    FakeStore {
        id: fakeStore
    }

    function init() {
        fakeStore.reset();
    }

    // Opens a sheet made from `component` with the fake store and `props`,
    // and waits until it is open.
    function openSheet(component, props) {
        const sheet = createTemporaryObject(component, testCase,
                                            Object.assign({ store: fakeStore }, props || {}));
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
    function names(calls) {
        return calls.map((c) => c.name).join(",");
    }
}
