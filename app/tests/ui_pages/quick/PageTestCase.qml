import QtQuick
import QtTest
import ui_support

// What every page test shares: a window-sized test case, the fake store and
// update manager, and helpers that make a page and find its parts.
TestCase {
    id: testCase

    property alias store: fakeStore
    property alias updater: fakeUpdater

    width: 940
    height: 900
    visible: true
    when: windowShown

    FakeStore {
        id: fakeStore
    }
    FakeUpdater {
        id: fakeUpdater
    }

    function init() {
        fakeStore.reset();
        fakeUpdater.reset();
    }

    // Makes a page from `component` over the fake store, sized like the
    // window's page area.
    function makePage(component, props) {
        const page = createTemporaryObject(component, testCase,
                                           Object.assign({ store: fakeStore, width: 700, height: 860 }, props || {}));
        verify(page, "page created");
        waitForRendering(page);
        return page;
    }
    function part(root, name) {
        const found = findChild(root, name);
        verify(found, "no part named " + name);
        return found;
    }
    // Every descendant whose objectName is `name`, in tree order.
    function partsNamed(root, name) {
        const out = [];
        function walk(item) {
            if (!item)
                return;
            if (item.objectName === name)
                out.push(item);
            const kids = item.children || [];
            for (let i = 0; i < kids.length; ++i)
                walk(kids[i]);
        }
        walk(root);
        return out;
    }
    // Scrolls the nearest scrolling ancestor so that `item` is in view.
    function reveal(item) {
        for (let p = item.parent; p; p = p.parent) {
            if (p.contentY === undefined || p.contentHeight === undefined || p.flickableDirection === undefined)
                continue;
            const top = item.mapToItem(p.contentItem, 0, 0).y;
            if (top < p.contentY || top + item.height > p.contentY + p.height) {
                p.contentY = Math.max(0, Math.min(top - 20, p.contentHeight - p.height));
                waitForRendering(item);
            }
            break;
        }
    }
    // The device cards of a send page, in the grid's order.
    function cardsOf(page) {
        const grid = part(page, "deviceGrid");
        const out = [];
        for (let i = 0; i < grid.children.length; ++i)
            if (grid.children[i].device !== undefined)
                out.push(grid.children[i]);
        return out;
    }
    function click(item) {
        verify(item.visible, item.objectName + " is visible");
        reveal(item);
        mouseClick(item);
    }
    function names(calls) {
        return calls.map((c) => c.name).join(",");
    }
    // Every visible control below `root` has an accessible role and name.
    function checkAccessible(root) {
        const missing = [];
        function walk(item) {
            if (!item || !item.visible)
                return;
            const isControl = item.hasOwnProperty("pressed") || item.hasOwnProperty("checked")
                              || item.hasOwnProperty("echoMode");
            if (isControl && item.Accessible && !item.Accessible.ignored
                    && (!item.Accessible.name || item.Accessible.name.length === 0))
                missing.push(item.objectName || String(item));
            const kids = item.children || [];
            for (let i = 0; i < kids.length; ++i)
                walk(kids[i]);
        }
        walk(root);
        compare(missing, [], "controls without an accessible name");
    }
}
