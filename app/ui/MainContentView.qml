pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Zelvo.Ui

// The window's content: the sidebar, a one-pixel hairline and the current
// page over the backdrop; the toast and the two modals above them; the drop
// highlight above everything. It accepts files and texts dropped anywhere on
// the window and presents every sheet: the window's own (one at a time, asked
// for by the pages and the sidebar) and the three that follow the store's
// incoming request, active transfer and PIN prompt, which stay above the
// window's own.
Item {
    id: view

    required property ZelvoStore store
    // The self-updater (null in a build without it).
    property UpdateManager updateManager: null
    property string websiteUrl: ""
    property string supportUrl: ""

    // The window's own sheet (Sheets.ActiveSheet; none while there is none).
    // Another one replaces the open sheet.
    property int activeSheet: Sheets.ActiveSheet.none
    // Whether the About modal is shown. Only this view changes it: the menu
    // opens it (showAbout), the modal asks to be closed (closeAbout), a drop
    // closes it.
    property bool showAboutModal: false

    readonly property appStrings strings: store.window.strings
    readonly property bool glass: store.appSettings.useLiquidGlass
    readonly property bool dark: store.window.dark
    // One device pixel, never more than one point.
    readonly property real hairlineWidth: 1 / Math.max(Screen.devicePixelRatio, 1)

    // The sheets that are open, the page shown and the update modal (tests
    // read them; null while there is none).
    readonly property QtObject ownSheet: ownSheetLoader.item
    readonly property QtObject incomingRequestSheet: incomingLoader.item
    readonly property QtObject activeTransferSheet: transferLoader.item
    readonly property QtObject pinPromptSheet: pinLoader.item
    readonly property QtObject page: pageLoader.item
    readonly property QtObject updateModal: updateLoader.item
    readonly property AboutModalView aboutModal: aboutModalView

    // Whether a sheet is open: sheets lie above both modals, and the one in
    // front holds the keyboard. Below them the update modal comes before the
    // About modal; each takes the keyboard only while nothing lies above it.
    readonly property bool sheetShown: sheetIsShown(ownSheetLoader.item) || sheetIsShown(incomingLoader.item)
                                       || sheetIsShown(transferLoader.item) || sheetIsShown(pinLoader.item)
    readonly property bool updateModalShown: updateManager !== null && updateManager.showModal

    Accessible.role: Accessible.Client
    Accessible.name: "Zelvo"

    function openSheet(sheet: int) {
        activeSheet = sheet;
    }
    function closeSheet() {
        activeSheet = Sheets.ActiveSheet.none;
    }
    function showAbout() {
        showAboutModal = true;
    }
    function closeAbout() {
        showAboutModal = false;
    }
    function sheetIsShown(sheet: QtObject): bool {
        const popup = sheet as SheetPopup;
        return popup !== null && popup.visible;
    }
    // The front-most open sheet of the store's takes the keyboard.
    function focusStoreSheet() {
        const sheets = [pinLoader.item, transferLoader.item, incomingLoader.item];
        for (let i = 0; i < sheets.length; ++i) {
            const sheet = sheets[i] as SheetPopup;
            if (sheet && sheet.visible) {
                sheet.forceActiveFocus();
                return;
            }
        }
    }
    // Closing the window or the incoming-request sheet in any way answers the
    // peer: a request is never left waiting without a reply.
    function declinePendingRequest() {
        if (store.transfers.incomingRequest.active)
            store.transfers.respondToIncomingRequest(false);
    }

    // The look follows the store's colour scheme and switches.
    Binding { target: Look; property: "dark"; value: view.dark }
    Binding { target: Look; property: "useLiquidGlass"; value: view.glass }
    Binding { target: Look; property: "animations"; value: view.store.appSettings.animations }
    Binding { target: Look; property: "backdropItem"; value: backdrop }
    Binding { target: Look; property: "backdropTone"; value: view.glass ? glassBackdrop.tone : Look.detailBackground }

    Connections {
        target: view.store.window
        // Showing the Send page looks for peers; staying on it does not.
        function onCurrentTabChanged() {
            if (view.store.window.currentTab === Zelvo.MainTab.send)
                view.store.peers.scanNearbyDevices();
        }
        // Files or texts arrived from outside: the window's own sheet and the
        // About modal make way for the Send page.
        function onDropDismissNonceChanged() {
            view.activeSheet = Sheets.ActiveSheet.none;
            view.showAboutModal = false;
        }
    }

    // Behind everything, under the whole window.
    Item {
        id: backdrop
        anchors.fill: parent
        WindowBackdrop {
            id: glassBackdrop
            anchors.fill: parent
            visible: view.glass
            cornerRadius: 0
            isDark: view.dark
        }
        Rectangle {
            anchors.fill: parent
            visible: !view.glass
            color: Look.detailBackground
        }
    }

    // Main row: sidebar, hairline, page.
    RowLayout {
        id: mainRow
        anchors.fill: parent
        spacing: 0

        Sidebar {
            id: sidebar
            objectName: "sidebar"
            Layout.preferredWidth: 240
            Layout.minimumWidth: 240
            Layout.maximumWidth: 240
            Layout.fillHeight: true
            store: view.store
            onSheetRequested: (sheet) => view.openSheet(sheet)
        }
        Rectangle {
            objectName: "hairline"
            Layout.preferredWidth: view.hairlineWidth
            Layout.fillHeight: true
            color: view.dark ? Look.white(0.1) : Look.black(0.1)
            opacity: view.glass ? (view.dark ? 0.34 : 0.24) : (view.dark ? 0.55 : 0.45)
        }
        ComponentSlot {
            id: pageLoader
            objectName: "pageLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 10
            component: {
                switch (view.store.window.currentTab) {
                case Zelvo.MainTab.send: return sendPage;
                case Zelvo.MainTab.settings: return settingsPage;
                default: return receivePage;
                }
            }
        }
    }

    Component {
        id: receivePage
        ReceiveView {
            anchors.fill: parent
            store: view.store
            onOpenWebReceive: view.openSheet(Sheets.ActiveSheet.webShareReceive)
            onOpenHistory: view.openSheet(Sheets.ActiveSheet.history)
            onOpenIpPopover: view.openSheet(Sheets.ActiveSheet.localIps)
        }
    }
    Component {
        id: sendPage
        SendView {
            anchors.fill: parent
            store: view.store
            onOpenWebSend: view.openSheet(Sheets.ActiveSheet.webShareSend)
            onOpenSelectedManage: view.openSheet(Sheets.ActiveSheet.selectedItems)
            onOpenManualConnect: view.openSheet(Sheets.ActiveSheet.manualConnect)
            onOpenTextComposer: view.openSheet(Sheets.ActiveSheet.enterText)
            onOpenAppPicker: view.openSheet(Sheets.ActiveSheet.appPicker)
        }
    }
    Component {
        id: settingsPage
        SettingsView {
            anchors.fill: parent
            store: view.store
            updateManager: view.updateManager
            websiteUrl: view.websiteUrl
            supportUrl: view.supportUrl
        }
    }

    // Drops anywhere on the window.
    DropArea {
        id: dropArea
        objectName: "windowDropArea"
        anchors.fill: parent
        keys: ["text/uri-list", "text/plain"]
        onEntered: (drag) => {
            if (drag.hasUrls || drag.hasText)
                view.store.window.setDropTargeted(true);
            else
                drag.accepted = false;
        }
        onExited: view.store.window.setDropTargeted(false)
        onDropped: (drop) => {
            view.store.window.setDropTargeted(false);
            if (view.store.selection.handleDroppedData(drop.hasUrls ? drop.urls : [],
                                                       drop.hasText ? drop.text : ""))
                drop.accept();
        }
    }

    Toast {
        id: toast
        objectName: "toast"
        z: 50
        anchors.fill: parent
        window: view.store.window
    }

    // The About modal: always in the stack, drawn while the flag holds. It
    // asks to be closed and never changes the flag itself.
    AboutModalView {
        id: aboutModalView
        objectName: "aboutModal"
        z: 100
        anchors.fill: parent
        presented: view.showAboutModal
        takesKeyboard: !view.sheetShown && !view.updateModalShown
        updateManager: view.updateManager
        appIconSource: sidebar.iconSource
        websiteUrl: view.websiteUrl
        supportUrl: view.supportUrl
        onCloseRequested: view.closeAbout()
    }

    // The update modal draws itself while the update manager asks for it. It
    // takes the application's manager only (a build without the updater has
    // none).
    ComponentSlot {
        id: updateLoader
        objectName: "updateLoader"
        z: 150
        anchors.fill: parent
        active: view.updateManager !== null
        component: UpdateModal {
            updateManager: view.updateManager
            takesKeyboard: !view.sheetShown
        }
    }

    // The drop highlight, above every layer; the Send page draws its own.
    Rectangle {
        objectName: "dropHighlight"
        z: 200
        anchors.fill: parent
        anchors.margins: 6
        visible: view.store.window.isDropTargeted && view.store.window.currentTab !== Zelvo.MainTab.send
        radius: Look.radius.sheet
        color: Look.clear
        border.width: 2
        border.color: view.dark ? Look.emeraldSoftDark : Look.emerald
    }

    // ---- sheets ---------------------------------------------------------------

    ComponentSlot {
        id: ownSheetLoader
        active: view.activeSheet !== Sheets.ActiveSheet.none
        // A sheet of the store's that is already open keeps the keyboard.
        onLoaded: focusSoon.restart()
        component: {
            switch (view.activeSheet) {
            case Sheets.ActiveSheet.webShareReceive: return webReceiveSheet;
            case Sheets.ActiveSheet.webShareSend: return webSendSheet;
            case Sheets.ActiveSheet.history: return historySheet;
            case Sheets.ActiveSheet.selectedItems: return selectedSheet;
            case Sheets.ActiveSheet.manualConnect: return manualSheet;
            case Sheets.ActiveSheet.enterText: return textSheet;
            case Sheets.ActiveSheet.appPicker: return appsSheet;
            case Sheets.ActiveSheet.localIps: return ipsSheet;
            }
            return null;
        }
    }
    Timer {
        id: focusSoon
        interval: 0
        onTriggered: view.focusStoreSheet()
    }
    // The web share sheet's two contexts.
    Component {
        id: webReceiveSheet
        WebShareSheet { store: view.store; context: Zelvo.WebShareContext.receiveFromWeb; onDismissed: view.closeSheet() }
    }
    Component {
        id: webSendSheet
        WebShareSheet { store: view.store; context: Zelvo.WebShareContext.sendViaWeb; onDismissed: view.closeSheet() }
    }
    Component {
        id: historySheet
        ReceiveHistorySheet { store: view.store; onDismissed: view.closeSheet() }
    }
    Component {
        id: selectedSheet
        SelectedItemsSheet { store: view.store; onDismissed: view.closeSheet() }
    }
    Component {
        id: manualSheet
        ManualConnectSheet { store: view.store; onDismissed: view.closeSheet() }
    }
    Component {
        id: textSheet
        EnterTextSheet { store: view.store; onDismissed: view.closeSheet() }
    }
    Component {
        id: appsSheet
        AppPickerSheet { store: view.store; onDismissed: view.closeSheet() }
    }
    Component {
        id: ipsSheet
        LocalAddressesSheet { store: view.store; onDismissed: view.closeSheet() }
    }

    // The store's sheets, above the window's own (higher z), in the order
    // request, transfer, PIN prompt. An offer's and a transfer's sheets hold
    // lists of up to thousands of files: they are made in the background, so
    // that the transfer they show is never held up while they are.
    ComponentSlot {
        id: incomingLoader
        asynchronous: true
        active: view.store.transfers.incomingRequest.active
        component: IncomingRequestSheet {
            store: view.store
            z: 10
            // However the sheet goes away while its request still waits, the
            // peer gets a decline.
            onClosed: view.declinePendingRequest()
        }
    }
    ComponentSlot {
        id: transferLoader
        asynchronous: true
        active: view.store.transfers.activeTransfer.active
        component: ActiveTransferSheet {
            store: view.store
            z: 11
        }
    }
    ComponentSlot {
        id: pinLoader
        active: view.store.peers.pinPrompt.active
        component: PinPromptSheet {
            store: view.store
            z: 12
        }
    }
}
