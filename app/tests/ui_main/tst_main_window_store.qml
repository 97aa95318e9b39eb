import QtQuick
import QtTest
import Zelvo.Ui

// The window over the real store (storeHarness): the sheets on the typed
// store, shown while the store holds their record and above the window's own.
TestCase {
    id: testCase
    name: "MainWindowOnTheStore"
    when: windowShown
    width: 100
    height: 100
    visible: true

    Component {
        id: mainComponent
        Main {}
    }

    function init() {
        storeHarness.reset();
    }

    function openWindow() {
        const win = createTemporaryObject(mainComponent, testCase, { store: storeHarness.store });
        verify(win, "window created");
        win.requestActivate();
        tryCompare(win, "active", true);
        waitForRendering(win.contentItem);
        return win;
    }

    // A receive accepted by quick save shows the transfer sheet above an own
    // sheet; Escape cancels it there, Return closes it once it ended.
    function test_transferSheetFollowsTheStore() {
        const win = openWindow();
        win.content.openSheet(Sheets.ActiveSheet.history);
        tryVerify(() => win.content.ownSheet && win.content.ownSheet.opened);
        const own = win.content.ownSheet;
        storeHarness.offerFiles("S", "Office PC", ["a.jpg"], [100]);
        tryVerify(() => win.content.activeTransferSheet && win.content.activeTransferSheet.opened);
        const sheet = win.content.activeTransferSheet;
        verify(sheet.z > own.z, "drawn above the window's own sheet");
        tryVerify(() => sheet.activeFocus, 3000, "the store's sheet has the keyboard");
        keyClick(Qt.Key_Escape);
        verify(storeHarness.engineCalls().indexOf("cancel_server_session 1 S") >= 0);
        compare(storeHarness.store.transfers.activeTransfer.status, Zelvo.SessionStatus.cancelled);
        verify(own.visible, "Escape went to the transfer sheet");
        keyClick(Qt.Key_Return);
        tryVerify(() => !win.content.activeTransferSheet, 3000, "closed once dismissed");
        verify(!storeHarness.store.transfers.activeTransfer.active);
    }
}
