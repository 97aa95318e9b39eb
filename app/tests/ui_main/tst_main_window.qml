import QtQuick
import QtQuick.Controls
import QtTest
import Zelvo.Ui
import ui_support

// The whole window over the fake store: menus and shortcuts, the sidebar, real
// drag-and-drop events, the toast, the sheet host and the modals.
TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown
    width: 100
    height: 100
    visible: true

    FakeStore {
        id: store
        toastDurationMs: 150
    }

    // Stands in for the update manager: records the checks it is asked for.
    QtObject {
        id: updater
        property bool showModal: false
        property string state: "idle"
        property string currentVersion: "0.1.0"
        property string updateVersion: ""
        property double progress: 0
        property string totalBytes: ""
        property string receivedBytes: ""
        property string message: ""
        property bool isChecking: false
        property var checks: []
        function checkForUpdates(isManual) {
            checks = checks.concat([isManual]);
        }
    }

    Component {
        id: mainComponent
        Main {}
    }

    // Scans that really start. Both the main view (on the change of page) and
    // the Send page (each time it is shown) ask for one; the store ignores a
    // request while a scan runs, as modelled here.
    property int scans: 0
    Connections {
        target: store
        function onCalled(name, args) {
            if (name === "scanNearbyDevices" && !store.isScanning) {
                testCase.scans += 1;
                store.isScanning = true;
            }
        }
    }

    function init() {
        store.reset();
        updater.checks = [];
        scans = 0;
    }

    function openWindow() {
        const win = createTemporaryObject(mainComponent, testCase, {
            store: store, updateManager: updater,
            websiteUrl: "https://dravik.dev/zelvo", supportUrl: "https://dravik.dev/zelvo/support"
        });
        verify(win, "window created");
        win.requestActivate();
        tryCompare(win, "active", true);
        verify(win.content, "content built");
        waitForRendering(win.contentItem);
        store.clearCalls();
        store.isScanning = false;
        scans = 0;
        return win;
    }
    function part(root, name) {
        const found = findChild(root, name);
        verify(found, "no part named " + name);
        return found;
    }
    function fileItems(count) {
        const items = [];
        for (let i = 0; i < count; ++i)
            items.push(store.makeFileItem("photo-" + i + ".jpg", 1000 + i));
        return items;
    }
    function openOwnSheet(win, sheetId) {
        win.content.openSheet(sheetId);
        tryVerify(() => win.content.ownSheet && win.content.ownSheet.opened, 3000, sheetId + " sheet open");
        return win.content.ownSheet;
    }

    // ---- menus and shortcuts ------------------------------------------------

    function test_shortcuts_switch_pages_data() {
        return [
            { tag: "Ctrl+2 from Receive", from: "receive", key: Qt.Key_2, to: "send", scans: 1 },
            { tag: "Ctrl+2 from Settings", from: "settings", key: Qt.Key_2, to: "send", scans: 1 },
            { tag: "Ctrl+2 on Send", from: "send", key: Qt.Key_2, to: "send", scans: 0 },
            { tag: "Ctrl+1 from Send", from: "send", key: Qt.Key_1, to: "receive", scans: 0 },
            { tag: "Ctrl+1 from Settings", from: "settings", key: Qt.Key_1, to: "receive", scans: 0 },
            { tag: "Ctrl+comma from Receive", from: "receive", key: Qt.Key_Comma, to: "settings", scans: 0 },
            { tag: "Ctrl+comma from Send", from: "send", key: Qt.Key_Comma, to: "settings", scans: 0 },
        ];
    }
    function test_shortcuts_switch_pages(data) {
        store.currentTab = data.from;
        const win = openWindow();
        keyClick(data.key, Qt.ControlModifier);
        compare(store.currentTab, data.to);
        compare(scans, data.scans);
        if (data.scans === 0)
            compare(store.callCount("scanNearbyDevices"), 0);
    }

    function test_view_menu_actions_data() {
        return [
            { tag: "Receive", action: "receive", to: "receive", shortcut: "Ctrl+1" },
            { tag: "Send", action: "send", to: "send", shortcut: "Ctrl+2" },
            { tag: "Settings", action: "settings", to: "settings", shortcut: "Ctrl+," },
        ];
    }
    function test_view_menu_actions(data) {
        store.currentTab = data.action === "receive" ? "settings" : "receive";
        const win = openWindow();
        const action = win.menuActions[data.action];
        compare(action.text, data.tag);
        compare(String(action.shortcut), data.shortcut);
        action.trigger();
        compare(store.currentTab, data.to);
    }

    function test_menu_titles() {
        const win = openWindow();
        const bar = win.menuBar;
        compare(bar.count, 3);
        compare(bar.menuAt(0).title, "Zelvo");
        compare(bar.menuAt(1).title, "View");
        compare(bar.menuAt(2).title, "Help");
        const texts = Object.keys(win.menuActions).map((k) => win.menuActions[k].text).sort();
        compare(texts, ["About Zelvo", "Check for Updates\u2026", "Donate / Support\u2026", "Quit",
                        "Receive", "Send", "Settings", "Zelvo Help"]);
    }

    function test_check_for_updates_is_manual() {
        const win = openWindow();
        win.menuActions.checkForUpdates.trigger();
        compare(updater.checks, [true]);
    }

    function test_help_addresses_data() {
        return [
            { tag: "web site", action: "help", address: "https://dravik.dev/zelvo", opened: "https://dravik.dev/zelvo" },
            { tag: "support page", action: "support", address: "  http://dravik.dev/s?x=1 ", opened: "http://dravik.dev/s?x=1" },
            { tag: "empty", action: "help", address: "", opened: null },
            { tag: "not a link", action: "help", address: "dravik dev", opened: null },
            { tag: "no host", action: "support", address: "https://", opened: null },
            { tag: "local file", action: "help", address: "file:///etc/passwd", opened: null },
            { tag: "script", action: "support", address: "javascript:alert(1)", opened: null },
        ];
    }
    function test_help_addresses(data) {
        const win = openWindow();
        const opened = [];
        win.openExternally = function (url) { opened.push(url); return true; };
        win.websiteUrl = data.address;
        win.supportUrl = data.address;
        win.menuActions[data.action].trigger();
        compare(opened, data.opened === null ? [] : [data.opened]);
    }

    function test_pages_use_the_windows_maker_addresses() {
        const win = openWindow();
        // One pair of built-in addresses, the executable's and the pages'.
        compare(PageLogic.websiteUrl, "https://zelvo.app/");
        compare(PageLogic.supportUrl, "https://zelvo.app/support");
    }

    function test_about_opens_the_modal_and_a_drop_closes_it() {
        const win = openWindow();
        win.menuActions.about.trigger();
        verify(win.content.showAboutModal);
        win.menuActions.about.trigger();
        verify(win.content.showAboutModal, "stays shown");
        verify(windowTools.dragOver(win, 600, 300, ["file:///tmp/notes.txt"], ""));
        verify(windowTools.dropAt(win, 600, 300));
        verify(!win.content.showAboutModal);
    }

    // ---- files opened with the application ------------------------------------

    function test_open_urls_data() {
        return [
            { tag: "two files", urls: ["file:///tmp/a.txt", "file:///tmp/b%20c.pdf"], tab: "send", sheetStays: false },
            { tag: "nothing", urls: [], tab: "receive", sheetStays: true },
        ];
    }
    function test_open_urls(data) {
        const win = openWindow();
        openOwnSheet(win, "history");
        win.openUrls(data.urls);
        compare(store.lastCall("receiveDroppedUrls").args[0].map(String), data.urls);
        compare(store.currentTab, data.tab);
        compare(win.content.ownSheet !== null, data.sheetStays);
        compare(store.selectedItems.length, data.urls.length);
    }

    // ---- drag and drop ----------------------------------------------------------

    function test_drop_closes_own_sheet_shows_send_and_keeps_the_request() {
        const win = openWindow();
        openOwnSheet(win, "history");
        store.incomingRequest = store.makeIncomingRequest("Anna's Pixel", ["IMG_0042.jpg"]);
        tryVerify(() => win.content.incomingRequestSheet && win.content.incomingRequestSheet.opened);
        store.clearCalls();

        verify(windowTools.dragOver(win, 600, 320, ["file:///home/user/report.pdf"], ""));
        verify(store.isDropTargeted);
        verify(windowTools.dropAt(win, 600, 320));

        compare(store.currentTab, "send");
        compare(scans, 1);
        compare(store.callCount("handleDrop"), 1);
        compare(store.selectedItems.length, 1);
        compare(store.selectedItems[0].fileName, "report.pdf");
        verify(!store.isDropTargeted);
        tryCompare(win.content, "ownSheet", null);
        compare(win.content.activeSheet, "");
        verify(win.content.incomingRequestSheet && win.content.incomingRequestSheet.visible,
               "the incoming request stays");
        compare(store.callCount("respondToIncomingRequest"), 0);
    }

    function test_drop_on_send_page_does_not_scan_again() {
        store.currentTab = "send";
        const win = openWindow();
        verify(windowTools.dragOver(win, 600, 320, [], "a note to self"));
        verify(windowTools.dropAt(win, 600, 320));
        compare(store.callCount("scanNearbyDevices"), 0);
        compare(store.selectedItems.length, 1);
        compare(store.selectedItems[0].textContent, "a note to self");
    }

    function test_drop_on_an_own_sheet_is_a_window_drop() {
        const win = openWindow();
        const sheet = openOwnSheet(win, "text");
        // The middle of the window is on the sheet.
        verify(windowTools.dragOver(win, win.width / 2, win.height / 2, ["file:///tmp/x.zip"], ""));
        verify(windowTools.dropAt(win, win.width / 2, win.height / 2));
        compare(store.callCount("handleDrop"), 1);
        compare(store.currentTab, "send");
        tryCompare(win.content, "ownSheet", null);
    }

    function test_drop_highlight_data() {
        return [
            { tag: "Receive", tab: "receive", shown: true },
            { tag: "Settings", tab: "settings", shown: true },
            { tag: "Send draws its own", tab: "send", shown: false },
        ];
    }
    function test_drop_highlight(data) {
        store.currentTab = data.tab;
        const win = openWindow();
        const highlight = part(win.content, "dropHighlight");
        verify(!highlight.visible);
        verify(windowTools.dragOver(win, 500, 300, ["file:///tmp/a.txt"], ""));
        compare(highlight.visible, data.shown);
        windowTools.leave(win);
        verify(!store.isDropTargeted);
        verify(!highlight.visible);
        compare(store.callCount("handleDrop"), 0);
    }

    // ---- sheets -------------------------------------------------------------------

    function test_store_sheets_stay_above_own_sheets_data() {
        return [
            { tag: "incoming request", loader: "incomingRequestSheet",
              state: () => ({ incomingRequest: store.makeIncomingRequest("Anna's Pixel", ["a.jpg"]) }),
              escapeCall: "respondToIncomingRequest" },
            // The active transfer sheet runs on the typed store:
            // tst_main_window_store.qml.
            { tag: "PIN prompt", loader: "pinPromptSheet",
              state: () => ({ pinPrompt: { device: store.makeDevice("Office PC", "192.168.1.7"),
                                           invalidPreviousPin: false } }),
              escapeCall: null },
        ];
    }
    function test_store_sheets_stay_above_own_sheets(data) {
        const win = openWindow();
        const own = openOwnSheet(win, "history");
        store.setState(data.state());
        tryVerify(() => win.content[data.loader] && win.content[data.loader].opened);
        const storeSheet = win.content[data.loader];
        verify(storeSheet.z > own.z, "drawn above");
        // Centred on the window, at its full height.
        const overlay = storeSheet.parent;
        tryVerify(() => Math.abs(storeSheet.x + storeSheet.width / 2 - overlay.width / 2) <= 1
                        && Math.abs(storeSheet.y + storeSheet.height / 2 - overlay.height / 2) <= 1,
                  3000, "centred: " + storeSheet.x + "," + storeSheet.y + " " + storeSheet.width + "x" + storeSheet.height);
        compare(storeSheet.height, storeSheet.implicitHeight);

        // An own sheet asked for while the store's is up goes beneath it and
        // leaves it the keyboard.
        win.content.openSheet("ips");
        tryVerify(() => win.content.ownSheet && win.content.ownSheet !== own && win.content.ownSheet.opened);
        verify(storeSheet.z > win.content.ownSheet.z);
        tryVerify(() => storeSheet.activeFocus, 3000, "store sheet keeps the keyboard");

        store.clearCalls();
        keyClick(Qt.Key_Escape);
        if (data.escapeCall)
            compare(store.callCount(data.escapeCall), 1);
        verify(win.content.ownSheet && win.content.ownSheet.visible, "Escape went to the store's sheet");
    }

    function test_every_way_of_closing_the_request_declines_data() {
        return [
            { tag: "Escape", close: (win, sheet) => keyClick(Qt.Key_Escape) },
            { tag: "Decline button", close: (win, sheet) => mouseClick(findChild(sheet.contentItem, "declineButton")) },
            { tag: "sheet closed from outside", close: (win, sheet) => sheet.close() },
            { tag: "window closed", close: (win, sheet) => win.close() },
            { tag: "Quit", close: (win, sheet) => win.menuActions.quit.trigger() },
        ];
    }
    function test_every_way_of_closing_the_request_declines(data) {
        const win = openWindow();
        store.incomingRequest = store.makeIncomingRequest("Anna's Pixel", ["a.jpg", "b.pdf"]);
        tryVerify(() => win.content.incomingRequestSheet && win.content.incomingRequestSheet.opened);
        store.clearCalls();
        data.close(win, win.content.incomingRequestSheet);
        compare(store.callsNamed("respondToIncomingRequest").map((c) => c.args), [[false]]);
        compare(store.incomingRequest, null);
    }

    function test_window_close_without_request_answers_nothing() {
        const win = openWindow();
        win.close();
        compare(store.callCount("respondToIncomingRequest"), 0);
    }

    function test_own_sheets_by_id_data() {
        return [
            { tag: "web-receive", context: "receive" },
            { tag: "web-send", context: "send" },
            { tag: "history" }, { tag: "selected" }, { tag: "manual" },
            { tag: "text" }, { tag: "apps" }, { tag: "ips" },
        ];
    }
    function test_own_sheets_by_id(data) {
        const win = openWindow();
        const sheet = openOwnSheet(win, data.tag);
        if (data.context)
            compare(sheet.context, data.context);
        // Each closes itself through its host.
        sheet.dismissed();
        tryCompare(win.content, "ownSheet", null);
        compare(win.content.activeSheet, "");
    }

    // ---- sidebar ----------------------------------------------------------------

    function test_nav_buttons_data() {
        return [
            { tag: "Send", button: "navSend", to: "send", scans: 1 },
            { tag: "Settings", button: "navSettings", to: "settings", scans: 0 },
            { tag: "Receive again", button: "navReceive", to: "receive", scans: 0 },
        ];
    }
    function test_nav_buttons(data) {
        const win = openWindow();
        const button = part(win.content, data.button);
        mouseClick(button);
        compare(store.currentTab, data.to);
        verify(button.selected);
        compare(scans, data.scans);
        const asked = store.callCount("scanNearbyDevices");
        mouseClick(button);
        compare(store.callCount("scanNearbyDevices"), asked, "a second click changes nothing");
    }

    function test_send_badge_data() {
        return [
            { tag: "empty", count: 0, shown: false, text: "" },
            { tag: "one", count: 1, shown: true, text: "1" },
            { tag: "thousand", count: 1000, shown: true, text: "1000" },
        ];
    }
    function test_send_badge(data) {
        store.selectedItems = fileItems(data.count);
        const win = openWindow();
        const send = part(win.content, "navSend");
        const badge = findChild(send, "badge");
        compare(badge.visible, data.shown);
        if (data.shown)
            compare(findChild(send, "badgeText").text, data.text);
    }

    function test_status_footer_data() {
        return [
            { tag: "online with address", ips: ["192.168.1.20", "10.0.0.4"], port: 53317, running: true,
              address: "192.168.1.20:53317" },
            { tag: "no address", ips: [], port: 3333, running: true, address: "" },
            { tag: "server down", ips: ["192.168.1.20"], port: 3333, running: false, address: "192.168.1.20:3333" },
        ];
    }
    function test_status_footer(data) {
        store.setState({ localIps: data.ips, boundPort: data.port, serverRunning: data.running });
        store.setSettings({ alias: "Bright Falcon" });
        const win = openWindow();
        compare(part(win.content, "footerAlias").text, "Bright Falcon");
        const address = part(win.content, "footerAddress");
        compare(address.visible, data.address !== "");
        compare(address.text, data.address);
        const dot = part(win.content, "statusDot");
        verify(Qt.colorEqual(dot.color, data.running ? Look.emeraldSoftDark : Look.red));
        mouseClick(part(win.content, "statusFooter"));
        compare(win.content.activeSheet, "ips");
    }

    function test_web_share_pill_data() {
        return [
            { tag: "off", mode: "off", shown: false },
            { tag: "upload", mode: "upload", shown: true, title: "Receive from Web", sheet: "web-receive" },
            { tag: "download", mode: "download", shown: true, title: "Send via Web", sheet: "web-send" },
        ];
    }
    function test_web_share_pill(data) {
        store.webShareMode = data.mode;
        const win = openWindow();
        const pill = part(win.content, "webSharePill");
        compare(pill.visible, data.shown);
        if (!data.shown)
            return;
        compare(pill.text, data.title);
        mouseClick(pill);
        compare(win.content.activeSheet, data.sheet);
    }

    function test_header_without_application_icon_shows_the_emblem() {
        store.serverRunning = false;
        const win = openWindow();
        // The test has no application icon in its resources.
        const emblem = part(win.content, "headerEmblem");
        verify(emblem.visible);
        compare(emblem.size, 42);
        verify(!emblem.animate);
        verify(!emblem.isOnline);
        store.serverRunning = true;
        verify(emblem.isOnline);
    }

    // ---- toast ------------------------------------------------------------------

    function test_toast_shows_and_clears() {
        const win = openWindow();
        const capsule = part(win.content, "toastCapsule");
        verify(!capsule.visible);
        store.showToast("Copied to clipboard");
        verify(capsule.visible);
        compare(part(win.content, "toastText").text, "Copied to clipboard");
        tryCompare(capsule, "visible", false, 3000);
    }

    // ---- pictures -----------------------------------------------------------------

    function test_screenshots_data() {
        return [
            { tag: "light-glass", theme: "light", glass: true },
            { tag: "dark-glass", theme: "dark", glass: true },
            { tag: "light-plain", theme: "light", glass: false },
            { tag: "dark-plain", theme: "dark", glass: false },
        ];
    }
    function test_screenshots(data) {
        store.setSettings({ themeMode: data.theme, useLiquidGlass: data.glass, alias: "Bright Falcon" });
        store.setState({ selectedItems: fileItems(3), webShareMode: "download", currentTab: "send" });
        const win = openWindow();
        win.width = 940;
        win.height = 640;
        store.showToast("Copied to clipboard");
        waitForRendering(win.contentItem);
        verify(windowTools.saveScreenshot(win, "main-" + data.tag + ".png") !== "");

        // The View menu opened from the menu bar, as a pointer would.
        const menuBar = win.menuBar;
        const viewItem = menuBar.itemAt(1);
        mouseClick(viewItem);
        const viewMenu = menuBar.menuAt(1);
        tryVerify(() => viewMenu.opened);
        waitForRendering(win.contentItem);
        verify(windowTools.saveScreenshot(win, "menu-" + data.tag + ".png") !== "");
        viewMenu.close();
        tryVerify(() => !viewMenu.visible);

        store.setState({ currentTab: "receive", history: [store.makeHistoryEntry("h1", "IMG_0042.jpg")] });
        openOwnSheet(win, "history");
        store.incomingRequest = store.makeIncomingRequest("Anna's Pixel", ["IMG_0042.jpg", "Quarterly report.pdf"]);
        tryVerify(() => win.content.incomingRequestSheet && win.content.incomingRequestSheet.opened);
        waitForRendering(win.contentItem);
        verify(windowTools.saveScreenshot(win, "sheets-" + data.tag + ".png") !== "");
    }
}
