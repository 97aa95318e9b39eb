import QtQuick
import QtTest
import Zelvo.Ui

// What every page test shares: a window-sized test case over the real store
// on the scripted engine (`storeHarness`) with its update manager, helpers
// that make a page and find its parts, and the checks of what assistive tools
// get from a page.
TestCase {
    id: testCase

    readonly property ZelvoStore store: storeHarness.store
    readonly property UpdateManager updater: storeHarness.updateManager

    width: 940
    height: 900
    visible: true
    when: windowShown

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function init() {
        storeHarness.reset();
    }

    // Makes a page from `component` over the store, sized like the window's
    // page area.
    function makePage(component, props) {
        const page = createTemporaryObject(component, testCase,
                                           Object.assign({ store: storeHarness.store, width: 700, height: 860 },
                                                         props || {}));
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
    // Every visible descendant that passes `test`, in tree order.
    function visibleItems(root, test) {
        const out = [];
        function walk(item) {
            if (!item || !item.visible || item.opacity === 0)
                return;
            if (test(item))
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
                const low = p.originY !== undefined ? p.originY - (p.topMargin || 0) : 0;
                p.contentY = Math.max(low, Math.min(top - 20, p.contentHeight + (p.bottomMargin || 0) - p.height));
                waitForRendering(item);
            }
            break;
        }
    }
    function click(item) {
        verify(item.visible, item.objectName + " is visible");
        reveal(item);
        mouseClick(item);
    }
    // The scan a page started has ended (the store ignores a scan asked for
    // while one runs).
    function settleScan() {
        tryVerify(() => !store.peers.isScanning, 5000, "scan ended");
    }

    function isButton(item) {
        return item.down !== undefined && typeof item.clicked === "function";
    }
    // Every visible control below `root` has an accessible role and name.
    function checkAccessible(root) {
        const missing = visibleItems(root, (item) => (isButton(item) || item.echoMode !== undefined)
                                                     && !item.Accessible.ignored
                                                     && (!item.Accessible.name || item.Accessible.name.length === 0))
            .map((item) => item.objectName || String(item));
        compare(missing, [], "controls without an accessible name");
    }
    // Every text a person reads below `root` is carried by the accessibility
    // tree, as a text of its own or in the name or description of what holds it.
    function checkTextsInTree(root) {
        const tree = accessibility.treeTexts(root).join("\n");
        const missing = visibleItems(root, (item) => item.text !== undefined && item.font !== undefined
                                                     && item.contentWidth !== undefined
                                                     && item.echoMode === undefined
                                                     && typeof item.text === "string"
                                                     && item.text.trim().length > 0
                                                     && item.font.family !== Look.symbolFont)
            .map((item) => item.text)
            .filter((text) => tree.indexOf(text) < 0);
        compare(missing, [], "texts the accessibility tree does not carry");
    }
    // Presses every visible, enabled button below `root` as assistive tools
    // do: each must do what a click does (its `clicked`; a switch's `toggled`).
    // `skip(item)` leaves out buttons whose effect would end the test's page.
    function pressEveryButton(root, skip) {
        const buttons = visibleItems(root, (item) => isButton(item) && item.enabled && !item.Accessible.ignored
                                                     && !(skip && skip(item)));
        verify(buttons.length > 0, "the page has buttons");
        const silent = [];
        for (const button of buttons) {
            if (!button.visible || !button.enabled)
                continue;
            const spy = spyComponent.createObject(testCase, {
                target: button, signalName: button.checkable ? "toggled" : "clicked" });
            const offered = accessibility.press(button);
            if (!offered || spy.count !== 1)
                silent.push((button.objectName || String(button)) + " '" + button.Accessible.name + "'");
            spy.destroy();
        }
        compare(silent, [], "buttons whose Press does not do what a click does");
        return buttons.length;
    }
}
