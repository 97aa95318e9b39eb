import QtQuick
import QtQuick.Controls
import QtTest
import Zelvo.Ui

// The whole window over the real store on the scripted engine: menus and
// shortcuts, the sidebar, real drag-and-drop events, the toast, the sheet host
// and the modals, each also driven as assistive tools drive it.
TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown
    width: 100
    height: 100
    visible: true

    readonly property ZelvoStore store: storeHarness.store

    Component {
        id: mainComponent
        Main {}
    }

    function init() {
        storeHarness.reset();
        storeHarness.setToastDuration(150);
    }

    function openWindow(props) {
        const win = createTemporaryObject(mainComponent, testCase, Object.assign({
            store: storeHarness.store, updateManager: storeHarness.updateManager,
            websiteUrl: "https://dravik.dev/zelvo", supportUrl: "https://dravik.dev/zelvo/support"
        }, props || {}));
        verify(win, "window created");
        win.requestActivate();
        tryCompare(win, "active", true);
        verify(win.content, "content built");
        waitForRendering(win.contentItem);
        settleScan();
        return win;
    }
    // The scan a page started has ended (the store ignores a scan asked for
    // while one runs).
    function settleScan() {
        tryVerify(() => !store.peers.isScanning, 5000, "scan ended");
    }
    function part(root, name) {
        const found = findChild(root, name);
        verify(found, "no part named " + name);
        return found;
    }
    function fileItems(count) {
        const items = [];
        for (let i = 0; i < count; ++i)
            items.push({ fileName: "photo-" + i + ".jpg", size: 1000 + i, fileType: "image" });
        return items;
    }
    function openOwnSheet(win, sheet) {
        win.content.openSheet(sheet);
        tryVerify(() => win.content.ownSheet && win.content.ownSheet.opened, 3000, "sheet " + sheet + " open");
        return win.content.ownSheet;
    }
    // A sender's offer that waits for the user's answer.
    function askingOffer(names) {
        store.appSettings.setQuickSave(Zelvo.QuickSaveMode.off);
        storeHarness.offerFiles("S", "Anna's Pixel", names, names.map(() => 2048));
    }
    function declines() {
        return storeHarness.engineAnswers().filter((a) => a === "prepare_upload S -").length;
    }
    function answers() {
        return storeHarness.engineAnswers().filter((a) => a.startsWith("prepare_upload")).length;
    }

    // ---- menus and shortcuts ------------------------------------------------

    function test_shortcuts_switch_pages_data() {
        return [
            { tag: "Ctrl+2 from Receive", from: Zelvo.MainTab.receive, key: Qt.Key_2, to: Zelvo.MainTab.send, scans: 1 },
            { tag: "Ctrl+2 from Settings", from: Zelvo.MainTab.settings, key: Qt.Key_2, to: Zelvo.MainTab.send, scans: 1 },
            { tag: "Ctrl+2 on Send", from: Zelvo.MainTab.send, key: Qt.Key_2, to: Zelvo.MainTab.send, scans: 0 },
            { tag: "Ctrl+1 from Send", from: Zelvo.MainTab.send, key: Qt.Key_1, to: Zelvo.MainTab.receive, scans: 0 },
            { tag: "Ctrl+1 from Settings", from: Zelvo.MainTab.settings, key: Qt.Key_1, to: Zelvo.MainTab.receive, scans: 0 },
            { tag: "Ctrl+comma from Receive", from: Zelvo.MainTab.receive, key: Qt.Key_Comma, to: Zelvo.MainTab.settings, scans: 0 },
            { tag: "Ctrl+comma from Send", from: Zelvo.MainTab.send, key: Qt.Key_Comma, to: Zelvo.MainTab.settings, scans: 0 },
        ];
    }
    function test_shortcuts_switch_pages(data) {
        store.window.selectTab(data.from);
        openWindow();
        const before = storeHarness.scansStarted;
        keyClick(data.key, Qt.ControlModifier);
        compare(store.window.currentTab, data.to);
        compare(storeHarness.scansStarted - before, data.scans);
    }

    function test_view_menu_actions_data() {
        return [
            { tag: "Receive", action: "receive", to: Zelvo.MainTab.receive, shortcut: "Ctrl+1" },
            { tag: "Send", action: "send", to: Zelvo.MainTab.send, shortcut: "Ctrl+2" },
            { tag: "Settings", action: "settings", to: Zelvo.MainTab.settings, shortcut: "Ctrl+," },
        ];
    }
    function test_view_menu_actions(data) {
        store.window.selectTab(data.action === "receive" ? Zelvo.MainTab.settings : Zelvo.MainTab.receive);
        const win = openWindow();
        const action = win.menuActions[data.action];
        compare(action.text, data.tag);
        compare(String(action.shortcut), data.shortcut);
        action.trigger();
        compare(store.window.currentTab, data.to);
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

    // Assistive tools open each menu of the bar and trigger its entries, as a
    // pointer does.
    function test_menus_open_and_trigger_through_accessibility() {
        const win = openWindow();
        const bar = win.menuBar;
        const viewItem = bar.itemAt(1);
        compare(accessibility.name(viewItem), "View");
        verify(accessibility.press(viewItem), "the menu offers Press");
        const viewMenu = bar.menuAt(1);
        tryVerify(() => viewMenu.opened, 3000, "the View menu opened");
        const sendEntry = viewMenu.itemAt(1);
        compare(accessibility.name(sendEntry), "Send");
        verify(accessibility.press(sendEntry), "the entry offers Press");
        compare(store.window.currentTab, Zelvo.MainTab.send);
        tryVerify(() => !viewMenu.visible, 3000, "the menu closed as after a click");

        verify(accessibility.press(bar.itemAt(0)));
        const appMenu = bar.menuAt(0);
        tryVerify(() => appMenu.opened);
        verify(accessibility.press(appMenu.itemAt(0)));
        verify(win.content.showAboutModal, "About Zelvo opened the modal");
        tryVerify(() => !appMenu.visible);
    }

    function test_check_for_updates_is_manual() {
        const win = openWindow();
        const updater = storeHarness.updateManager;
        verify(!updater.showModal);
        win.menuActions.checkForUpdates.trigger();
        // A manual check shows the modal, whatever it finds.
        verify(updater.showModal);
        tryVerify(() => win.content.updateModal && win.content.updateModal.visible);
        updater.dismiss();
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
        const win = openWindow({ websiteUrl: data.address, supportUrl: data.address });
        win.menuActions[data.action].trigger();
        compare(storeHarness.openedLinks, data.opened === null ? [] : [data.opened]);
    }

    function test_pages_use_the_windows_maker_addresses() {
        openWindow();
        // One pair of built-in addresses, the executable's and the pages'.
        compare(PageLogic.websiteUrl, "https://zelvo.app/");
        compare(PageLogic.supportUrl, "https://zelvo.app/support");
    }

    // ---- the About modal ----------------------------------------------------

    function test_about_opens_the_modal_and_a_drop_closes_it() {
        const win = openWindow();
        win.menuActions.about.trigger();
        verify(win.content.showAboutModal);
        verify(win.content.aboutModal.presented);
        win.menuActions.about.trigger();
        verify(win.content.showAboutModal, "stays shown");
        verify(windowTools.dragOver(win, 600, 300, [storeHarness.makeFile("notes.txt", "x")], ""));
        verify(windowTools.dropAt(win, 600, 300));
        verify(!win.content.showAboutModal);
        verify(!win.content.aboutModal.presented);
    }

    // Every way of closing the modal leaves it able to open again: it asks the
    // main view to close it and never breaks the view's hold on it.
    function test_about_opens_every_time_data() {
        return [
            { tag: "close button", close: (win, modal) => mouseClick(part(modal, "aboutClose")) },
            { tag: "close button, accessibility", close: (win, modal) => verify(accessibility.press(part(modal, "aboutClose"))) },
            { tag: "backdrop", close: (win, modal) => mouseClick(modal, 10, 10) },
            { tag: "check for updates", close: (win, modal) => mouseClick(part(modal, "aboutUpdate")) },
        ];
    }
    function test_about_opens_every_time(data) {
        const win = openWindow();
        const panel = part(win.content, "aboutPanel");
        const modal = panel.parent;
        for (let round = 0; round < 3; ++round) {
            win.menuActions.about.trigger();
            tryVerify(() => modal.visible && panel.opacity === 1, 3000, "round " + round + ": shown");
            data.close(win, modal);
            tryVerify(() => !modal.visible, 3000, "round " + round + ": closed");
            verify(!win.content.showAboutModal);
            // A check that Check for Updates started ends (on a closed port)
            // before the update modal is put away.
            tryVerify(() => !storeHarness.updateManager.isChecking, 10000);
            storeHarness.updateManager.dismiss();
        }
    }

    // ---- the keyboard: only the surface in front takes it ------------------------

    // The About modal takes the keyboard from the page behind it: a key
    // presses its own button, never the page's.
    function test_about_takes_the_keyboard_from_the_page_data() {
        return [
            { tag: "Space", key: Qt.Key_Space },
            { tag: "Return", key: Qt.Key_Return },
        ];
    }
    function test_about_takes_the_keyboard_from_the_page(data) {
        const win = openWindow();
        const pageButton = part(win.content.page, "historyButton");
        pageButton.forceActiveFocus();
        verify(pageButton.activeFocus);
        win.menuActions.about.trigger();
        const close = part(win.content.aboutModal, "aboutClose");
        tryVerify(() => close.activeFocus, 3000, "the About modal holds the keyboard");
        keyClick(data.key);
        compare(win.content.activeSheet, Sheets.ActiveSheet.none, "the page's button answered no key");
        verify(!win.content.showAboutModal, "the key pressed the modal's focused button");
    }

    // An update modal that appears while a sheet is open lies beneath the
    // sheet: typing and Return stay with the sheet, and the modal takes the
    // keyboard once the sheet has closed.
    function test_update_modal_beneath_a_sheet_leaves_it_the_keyboard() {
        const win = openWindow();
        const updater = storeHarness.updateManager;
        const sheet = openOwnSheet(win, Sheets.ActiveSheet.enterText);
        const editor = part(sheet.contentItem, "editor");
        tryVerify(() => editor.activeFocus, 3000, "the sheet holds the keyboard");
        keyClick(Qt.Key_A);

        // A check shows the modal while the sheet is open (an automatic one
        // that finds a release does the same); on a closed port it fails.
        updater.checkForUpdates(true);
        tryVerify(() => win.content.updateModal && win.content.updateModal.visible);
        tryVerify(() => !updater.isChecking, 10000);
        verify(updater.showModal);
        keyClick(Qt.Key_B);
        keyClick(Qt.Key_Return);
        verify(editor.activeFocus, "the sheet keeps the keyboard");
        compare(editor.text, "ab\n");
        verify(updater.showModal, "Return stayed with the sheet");

        // The sheet closes: the update modal in front takes the keyboard.
        keyClick(Qt.Key_Escape);
        tryCompare(win.content, "ownSheet", null);
        tryVerify(() => win.content.updateModal.activeFocus, 3000, "the update modal takes the keyboard");
        keyClick(Qt.Key_Return);
        verify(!updater.showModal, "Return pressed the update modal's main button");
    }

    // The update modal lies above the About modal: it takes the keyboard while
    // shown, and the About modal takes it back afterwards.
    function test_update_modal_above_about_takes_the_keyboard_in_turn() {
        const win = openWindow();
        const updater = storeHarness.updateManager;
        win.menuActions.about.trigger();
        const aboutClose = part(win.content.aboutModal, "aboutClose");
        tryVerify(() => aboutClose.activeFocus, 3000, "the About modal holds the keyboard");
        updater.checkForUpdates(true);
        tryVerify(() => win.content.updateModal && win.content.updateModal.activeFocus, 3000,
                  "the update modal in front takes the keyboard");
        tryVerify(() => !updater.isChecking, 10000);
        tryVerify(() => win.content.updateModal.activeFocus);
        keyClick(Qt.Key_Return);
        verify(!updater.showModal, "Return pressed the update modal's main button");
        verify(win.content.showAboutModal, "the About modal stays");
        tryVerify(() => aboutClose.activeFocus, 3000, "the About modal takes the keyboard back");
    }

    // ---- files opened with the application ------------------------------------

    // Files handed to the application reach the window through the store's
    // window part: it comes to the front, and the files arrive as a drop.
    SignalSpy { id: urlsOpened; signalName: "urlsOpened" }
    function test_open_urls_data() {
        return [
            { tag: "two files", names: ["a.txt", "b c.pdf"], tab: Zelvo.MainTab.send, sheetStays: false },
            { tag: "nothing", names: [], tab: Zelvo.MainTab.receive, sheetStays: true },
        ];
    }
    function test_open_urls(data) {
        const win = openWindow();
        openOwnSheet(win, Sheets.ActiveSheet.history);
        win.hide();
        verify(!win.visible);
        urlsOpened.clear();
        urlsOpened.target = store.window;
        const urls = data.names.map((n) => storeHarness.makeFile(n, "content of " + n));
        store.window.openUrls(urls);
        compare(urlsOpened.count, 1);
        compare(urlsOpened.signalArguments[0][0].map(String), urls.map(String));
        verify(win.visible, "the window came to the front");
        compare(store.window.currentTab, data.tab);
        tryVerify(() => (win.content.ownSheet !== null) === data.sheetStays);
        tryCompare(store.selection.selectedItems, "count", data.names.length);
    }

    // ---- drag and drop ----------------------------------------------------------

    function test_drop_closes_own_sheet_shows_send_and_keeps_the_request() {
        const win = openWindow();
        openOwnSheet(win, Sheets.ActiveSheet.history);
        askingOffer(["IMG_0042.jpg"]);
        tryVerify(() => win.content.incomingRequestSheet && win.content.incomingRequestSheet.opened);
        const scans = storeHarness.scansStarted;

        const file = storeHarness.makeFile("report.pdf", "%PDF");
        verify(windowTools.dragOver(win, 600, 320, [file], ""));
        verify(store.window.isDropTargeted);
        verify(windowTools.dropAt(win, 600, 320));

        compare(store.window.currentTab, Zelvo.MainTab.send);
        compare(storeHarness.scansStarted - scans, 1);
        tryCompare(store.selection.selectedItems, "count", 1);
        verify(!store.window.isDropTargeted);
        tryCompare(win.content, "ownSheet", null);
        compare(win.content.activeSheet, Sheets.ActiveSheet.none);
        verify(win.content.incomingRequestSheet && win.content.incomingRequestSheet.visible,
               "the incoming request stays");
        compare(answers(), 0);
    }

    function test_drop_on_send_page_does_not_scan_again() {
        store.window.selectTab(Zelvo.MainTab.send);
        const win = openWindow();
        const scans = storeHarness.scansStarted;
        verify(windowTools.dragOver(win, 600, 320, [], "a note to self"));
        verify(windowTools.dropAt(win, 600, 320));
        compare(storeHarness.scansStarted, scans);
        compare(store.selection.selectedItems.count, 1);
        tryVerify(() => findChild(win.content.page, "chip") !== null);
        compare(findChild(win.content.page, "chip").name, "a note to self");
    }

    // A link dragged from a browser carries its address and its text: it
    // arrives as a text item, on the window as on one of its own sheets.
    function test_dropped_browser_link_arrives_as_text_data() {
        return [
            { tag: "address as text", urls: ["https://example.org/a?b=1"], text: "https://example.org/a?b=1" },
            { tag: "link title", urls: ["https://example.org/"], text: "Example Domain" },
            { tag: "address as text, on the text sheet", urls: ["https://example.org/a?b=1"],
              text: "https://example.org/a?b=1", sheet: Sheets.ActiveSheet.enterText },
            { tag: "link title, on the history sheet", urls: ["https://example.org/"], text: "Example Domain",
              sheet: Sheets.ActiveSheet.history },
        ];
    }
    function test_dropped_browser_link_arrives_as_text(data) {
        const win = openWindow();
        if (data.sheet)
            openOwnSheet(win, data.sheet);
        // The middle of the window is on the sheet.
        verify(windowTools.dragOver(win, win.width / 2, win.height / 2, data.urls, data.text));
        verify(windowTools.dropAt(win, win.width / 2, win.height / 2), "the drop was taken");
        tryCompare(win.content, "ownSheet", null);
        compare(store.window.currentTab, Zelvo.MainTab.send);
        compare(store.selection.selectedItems.count, 1);
        tryVerify(() => findChild(win.content.page, "chip") !== null);
        compare(findChild(win.content.page, "chip").name, data.text);
    }

    function test_files_with_their_paths_as_text_arrive_once() {
        const win = openWindow();
        const file = storeHarness.makeFile("holiday.jpg", "jpeg");
        verify(windowTools.dragOver(win, 600, 320, [file], String(file).replace("file://", "")));
        verify(windowTools.dropAt(win, 600, 320));
        tryCompare(store.selection.selectedItems, "count", 1);
        wait(50);
        compare(store.selection.selectedItems.count, 1, "the path text is no second item");
    }

    // Each of the window's own sheets takes a drop as the window does: the
    // sheet's frame shows the drag to the store and hands it the drop, which
    // closes the sheet.
    function test_drop_on_an_own_sheet_is_a_window_drop_data() {
        return [
            { tag: "webShareReceive", sheet: Sheets.ActiveSheet.webShareReceive },
            { tag: "webShareSend", sheet: Sheets.ActiveSheet.webShareSend },
            { tag: "history", sheet: Sheets.ActiveSheet.history },
            { tag: "selectedItems", sheet: Sheets.ActiveSheet.selectedItems },
            { tag: "manualConnect", sheet: Sheets.ActiveSheet.manualConnect },
            { tag: "enterText", sheet: Sheets.ActiveSheet.enterText },
            { tag: "appPicker", sheet: Sheets.ActiveSheet.appPicker },
            { tag: "localIps", sheet: Sheets.ActiveSheet.localIps },
        ];
    }
    function test_drop_on_an_own_sheet_is_a_window_drop(data) {
        const win = openWindow();
        const sheet = openOwnSheet(win, data.sheet);
        verify(sheet.acceptsDrops);
        // The middle of the window is on the sheet.
        const file = storeHarness.makeFile("x.zip", "zip");
        verify(windowTools.dragOver(win, win.width / 2, win.height / 2, [file], ""));
        verify(store.window.isDropTargeted, "the sheet shows the drag to the store");
        verify(windowTools.dropAt(win, win.width / 2, win.height / 2), "the drop was taken");
        verify(!store.window.isDropTargeted);
        compare(store.window.currentTab, Zelvo.MainTab.send);
        tryCompare(win.content, "ownSheet", null);
        tryCompare(store.selection.selectedItems, "count", 1);
    }

    function test_drop_highlight_data() {
        return [
            { tag: "Receive", tab: Zelvo.MainTab.receive, shown: true },
            { tag: "Settings", tab: Zelvo.MainTab.settings, shown: true },
            { tag: "Send draws its own", tab: Zelvo.MainTab.send, shown: false },
        ];
    }
    function test_drop_highlight(data) {
        store.window.selectTab(data.tab);
        const win = openWindow();
        const highlight = part(win.content, "dropHighlight");
        verify(!highlight.visible);
        verify(windowTools.dragOver(win, 500, 300, [storeHarness.makeFile("a.txt", "a")], ""));
        compare(highlight.visible, data.shown);
        windowTools.leave(win);
        verify(!store.window.isDropTargeted);
        verify(!highlight.visible);
        compare(store.selection.selectedItems.count, 0);
    }

    // ---- sheets -------------------------------------------------------------------

    function test_store_sheets_stay_above_own_sheets_data() {
        return [
            { tag: "incoming request", loader: "incomingRequestSheet",
              show: () => askingOffer(["a.jpg"]), escapeDeclines: true },
            { tag: "PIN prompt", loader: "pinPromptSheet",
              show: () => storeHarness.showPinPrompt("Office PC", "192.168.1.7", false), escapeDeclines: false },
        ];
    }
    function test_store_sheets_stay_above_own_sheets(data) {
        const win = openWindow();
        const own = openOwnSheet(win, Sheets.ActiveSheet.history);
        data.show();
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
        win.content.openSheet(Sheets.ActiveSheet.localIps);
        tryVerify(() => win.content.ownSheet && win.content.ownSheet !== own && win.content.ownSheet.opened);
        verify(storeSheet.z > win.content.ownSheet.z);
        tryVerify(() => storeSheet.activeFocus, 3000, "store sheet keeps the keyboard");

        keyClick(Qt.Key_Escape);
        if (data.escapeDeclines)
            compare(declines(), 1);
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
        askingOffer(["a.jpg", "b.pdf"]);
        tryVerify(() => win.content.incomingRequestSheet && win.content.incomingRequestSheet.opened);
        data.close(win, win.content.incomingRequestSheet);
        compare(answers(), 1);
        compare(declines(), 1);
        verify(!store.transfers.incomingRequest.active);
    }

    function test_window_close_without_request_answers_nothing() {
        const win = openWindow();
        win.close();
        compare(answers(), 0);
    }

    // Every kind of the window's own sheets is routed to its sheet, and
    // another kind replaces the open one.
    function test_own_sheets_by_kind_data() {
        return [
            { tag: "webShareReceive", sheet: Sheets.ActiveSheet.webShareReceive, type: "WebShareSheet",
              context: Zelvo.WebShareContext.receiveFromWeb },
            { tag: "webShareSend", sheet: Sheets.ActiveSheet.webShareSend, type: "WebShareSheet",
              context: Zelvo.WebShareContext.sendViaWeb },
            { tag: "history", sheet: Sheets.ActiveSheet.history, type: "ReceiveHistorySheet" },
            { tag: "selectedItems", sheet: Sheets.ActiveSheet.selectedItems, type: "SelectedItemsSheet" },
            { tag: "manualConnect", sheet: Sheets.ActiveSheet.manualConnect, type: "ManualConnectSheet" },
            { tag: "enterText", sheet: Sheets.ActiveSheet.enterText, type: "EnterTextSheet" },
            { tag: "appPicker", sheet: Sheets.ActiveSheet.appPicker, type: "AppPickerSheet" },
            { tag: "localIps", sheet: Sheets.ActiveSheet.localIps, type: "LocalAddressesSheet" },
        ];
    }
    function test_own_sheets_by_kind(data) {
        const win = openWindow();
        compare(win.content.ownSheet, null);
        const sheet = openOwnSheet(win, data.sheet);
        compare(win.content.activeSheet, data.sheet);
        compare(String(sheet).split("_QML")[0], data.type);
        if (data.context !== undefined)
            compare(sheet.context, data.context);
        // Another kind takes its place.
        const other = data.sheet === Sheets.ActiveSheet.localIps ? Sheets.ActiveSheet.history
                                                                 : Sheets.ActiveSheet.localIps;
        win.content.openSheet(other);
        tryVerify(() => win.content.ownSheet && win.content.ownSheet !== sheet && win.content.ownSheet.opened);
        // Each closes itself through its host.
        win.content.ownSheet.dismissed();
        tryCompare(win.content, "ownSheet", null);
        compare(win.content.activeSheet, Sheets.ActiveSheet.none);
    }

    // Escape and Return reach the sheet in front, and only it, through its
    // signals: the window's own sheet alone, or a sheet of the store's above
    // it.
    SignalSpy { id: frontKeys }
    SignalSpy { id: ownKeys }
    function test_keys_reach_the_front_sheet_data() {
        return [
            { tag: "Escape closes an own sheet", key: Qt.Key_Escape, signal: "escapePressed",
              check: (win) => tryCompare(win.content, "ownSheet", null) },
            { tag: "Return on an own sheet without a main action", key: Qt.Key_Return, signal: "returnPressed",
              count: 0, check: (win) => verify(win.content.ownSheet && win.content.ownSheet.visible) },
            { tag: "Escape declines the request", loader: "incomingRequestSheet", key: Qt.Key_Escape,
              signal: "escapePressed", show: () => askingOffer(["a.jpg"]),
              check: (win) => { compare(declines(), 1); compare(answers(), 1); } },
            { tag: "Return accepts the request", loader: "incomingRequestSheet", key: Qt.Key_Return,
              signal: "returnPressed", show: () => askingOffer(["a.jpg"]),
              check: (win) => { compare(declines(), 0); compare(answers(), 1); } },
            { tag: "Escape cancels the PIN prompt", loader: "pinPromptSheet", key: Qt.Key_Escape,
              signal: "escapePressed", show: () => storeHarness.showPinPrompt("Office PC", "192.168.1.7", false),
              check: (win) => verify(!store.peers.pinPrompt.active) },
        ];
    }
    function test_keys_reach_the_front_sheet(data) {
        const win = openWindow();
        const own = openOwnSheet(win, Sheets.ActiveSheet.history);
        let front = own;
        if (data.show) {
            data.show();
            tryVerify(() => win.content[data.loader] && win.content[data.loader].opened);
            front = win.content[data.loader];
        }
        tryVerify(() => front.activeFocus, 3000, "the front sheet holds the keyboard");
        frontKeys.clear();
        frontKeys.target = front;
        frontKeys.signalName = data.signal;
        ownKeys.clear();
        ownKeys.target = own;
        ownKeys.signalName = data.signal;
        keyClick(data.key);
        compare(frontKeys.count, data.count === undefined ? 1 : data.count);
        if (front !== own) {
            compare(ownKeys.count, 0, "the sheet beneath heard nothing");
            verify(own.visible, "the sheet beneath stays");
        }
        data.check(win);
    }

    // ---- sidebar ----------------------------------------------------------------

    function test_nav_buttons_data() {
        return [
            { tag: "Send", button: "navSend", to: Zelvo.MainTab.send, scans: 1, byPress: false },
            { tag: "Settings", button: "navSettings", to: Zelvo.MainTab.settings, scans: 0, byPress: false },
            { tag: "Receive again", button: "navReceive", to: Zelvo.MainTab.receive, scans: 0, byPress: false },
            { tag: "Send, accessibility", button: "navSend", to: Zelvo.MainTab.send, scans: 1, byPress: true },
            { tag: "Settings, accessibility", button: "navSettings", to: Zelvo.MainTab.settings, scans: 0, byPress: true },
        ];
    }
    function test_nav_buttons(data) {
        if (data.to === Zelvo.MainTab.receive)
            store.window.selectTab(Zelvo.MainTab.settings);
        const win = openWindow();
        const button = part(win.content, data.button);
        const before = storeHarness.scansStarted;
        if (data.byPress)
            verify(accessibility.press(button));
        else
            mouseClick(button);
        compare(store.window.currentTab, data.to);
        verify(button.selected);
        compare(storeHarness.scansStarted - before, data.scans);
        settleScan();
        const asked = storeHarness.scansStarted;
        mouseClick(button);
        compare(storeHarness.scansStarted, asked, "a second click changes nothing");
    }

    function test_send_badge_data() {
        return [
            { tag: "empty", count: 0, shown: false, text: "" },
            { tag: "one", count: 1, shown: true, text: "1" },
            { tag: "thousand", count: 1000, shown: true, text: "1000" },
        ];
    }
    function test_send_badge(data) {
        storeHarness.setSelection(fileItems(data.count));
        const win = openWindow();
        const send = part(win.content, "navSend");
        const badge = findChild(send, "badge");
        compare(badge.visible, data.shown);
        if (data.shown) {
            compare(findChild(send, "badgeText").text, data.text);
            compare(send.Accessible.description, data.text, "the count is in the tree");
        }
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
        store.appSettings.setAlias("Bright Falcon");
        const win = openWindow();
        storeHarness.setLocalIps(data.ips);
        storeHarness.setServer(data.running, data.port, data.running ? "" : "Port in use");
        compare(part(win.content, "footerAlias").text, "Bright Falcon");
        const address = part(win.content, "footerAddress");
        compare(address.visible, data.address !== "");
        compare(address.text, data.address);
        const dot = part(win.content, "statusDot");
        verify(Qt.colorEqual(dot.color, data.running ? Look.emeraldSoftDark : Look.red));
        const footer = part(win.content, "statusFooter");
        compare(footer.Accessible.name, "Bright Falcon");
        compare(footer.Accessible.description, data.running ? "Online" : "Offline");
        if (data.address !== "")
            verify(accessibility.treeTexts(footer).indexOf(data.address) >= 0, "the address is in the tree");
        mouseClick(footer);
        compare(win.content.activeSheet, Sheets.ActiveSheet.localIps);
        win.content.closeSheet();
        verify(accessibility.press(footer));
        compare(win.content.activeSheet, Sheets.ActiveSheet.localIps);
    }

    function test_web_share_pill_data() {
        return [
            { tag: "off", mode: Zelvo.WebShareMode.off, shown: false },
            { tag: "upload", mode: Zelvo.WebShareMode.upload, shown: true, title: "Receive from Web", sheet: Sheets.ActiveSheet.webShareReceive },
            { tag: "download", mode: Zelvo.WebShareMode.download, shown: true, title: "Send via Web", sheet: Sheets.ActiveSheet.webShareSend },
        ];
    }
    function test_web_share_pill(data) {
        if (data.mode !== Zelvo.WebShareMode.off)
            store.network.startWebShare(data.mode, "");
        const win = openWindow();
        const pill = part(win.content, "webSharePill");
        compare(pill.visible, data.shown);
        if (!data.shown)
            return;
        compare(pill.text, data.title);
        compare(accessibility.name(pill), data.title);
        mouseClick(pill);
        compare(win.content.activeSheet, data.sheet);
        win.content.closeSheet();
        verify(accessibility.press(pill));
        compare(win.content.activeSheet, data.sheet);
    }

    function test_header_without_application_icon_shows_the_emblem() {
        const win = openWindow();
        storeHarness.setServer(false, 3333, "Port in use");
        // The test has no application icon in its resources.
        const emblem = part(win.content, "headerEmblem");
        verify(emblem.visible);
        compare(emblem.size, 42);
        verify(!emblem.animate);
        verify(!emblem.isOnline);
        storeHarness.setServer(true, 3333, "");
        verify(emblem.isOnline);
    }

    // ---- toast ------------------------------------------------------------------

    function test_toast_shows_and_clears() {
        const win = openWindow();
        const capsule = part(win.content, "toastCapsule");
        verify(!capsule.visible);
        store.window.showToast("Copied to clipboard");
        verify(capsule.visible);
        compare(part(win.content, "toastText").text, "Copied to clipboard");
        compare(capsule.Accessible.name, "Copied to clipboard");
        tryCompare(capsule, "visible", false, 3000);
    }
}
