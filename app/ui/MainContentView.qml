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

    required property var store
    // The self-updater (null in a build without it).
    property var updateManager: null
    property string websiteUrl: ""
    property string supportUrl: ""

    // The window's own sheet, by id: "" (none), "web-receive", "web-send",
    // "history", "selected", "manual", "text", "apps" or "ips". Another id
    // replaces the open sheet.
    property string activeSheet: ""
    property bool showAboutModal: false

    readonly property var strings: store.strings
    readonly property bool glass: store.settings.useLiquidGlass
    readonly property bool dark: store.resolvedColorScheme === "dark"
    // One device pixel, never more than one point.
    readonly property real hairlineWidth: 1 / Math.max(Screen.devicePixelRatio, 1)

    // Where pages, sheets and modals are found. They are looked up by name so
    // that the window works (with placeholders) before each of them exists.
    readonly property var pageFiles: ({
        receive: "pages/ReceiveView.qml",
        send: "pages/SendView.qml",
        settings: "pages/SettingsView.qml"
    })
    readonly property string aboutModalFile: "pages/AboutModalView.qml"
    readonly property string updateModalFile: "modals/UpdateModal.qml"

    // The sheets that are open, front last (tests and the window read it).
    readonly property var ownSheet: ownSheetLoader.item
    readonly property var incomingRequestSheet: incomingLoader.item
    readonly property var activeTransferSheet: transferLoader.item
    readonly property var pinPromptSheet: pinLoader.item
    readonly property var aboutModal: aboutLoader.item
    readonly property var updateModal: updateLoader.item
    readonly property var page: pageLoader.item

    Accessible.role: Accessible.Client
    Accessible.name: "Zelvo"

    function openSheet(sheetId) {
        activeSheet = sheetId;
    }
    function closeSheet() {
        activeSheet = "";
    }
    function showAbout() {
        showAboutModal = true;
    }
    // A drop on the window or on one of its own sheets: file URLs, or the text
    // when there are none.
    function dropItems(urls, texts) {
        store.isDropTargeted = false;
        return store.handleDrop(urls || [], texts || []);
    }
    // Hands `values` to the members of `item` that exist; a page or modal
    // without a place for one simply does not use it.
    function offerOptional(item, values) {
        for (const name in values) {
            if (name in item)
                item[name] = values[name];
        }
    }
    // The front-most open sheet of the store's takes the keyboard.
    function focusStoreSheet() {
        const sheets = [pinLoader.item, transferLoader.item, incomingLoader.item];
        for (let i = 0; i < sheets.length; ++i) {
            if (sheets[i] && sheets[i].visible) {
                sheets[i].forceActiveFocus();
                return;
            }
        }
    }
    // Closing the window or the incoming-request sheet in any way answers the
    // peer: a request is never left waiting without a reply.
    function declinePendingRequest() {
        if (store.incomingRequest)
            store.respondToIncomingRequest(false);
    }

    // The look follows the store's colour scheme and switches.
    Binding { target: Look; property: "dark"; value: view.dark }
    Binding { target: Look; property: "useLiquidGlass"; value: view.glass }
    Binding { target: Look; property: "animations"; value: view.store.settings.animations }
    Binding { target: Look; property: "backdropItem"; value: backdrop }

    // Changes observed through bindings, whatever the store's change signals
    // are called.
    QtObject {
        id: watch
        readonly property string tab: view.store.currentTab
        readonly property int dropNonce: view.store.dropDismissNonce
        onTabChanged: {
            if (tab === "send")
                view.store.scanNearbyDevices();
        }
        onDropNonceChanged: {
            view.activeSheet = "";
            view.showAboutModal = false;
        }
    }

    // Behind everything, under the whole window.
    Item {
        id: backdrop
        anchors.fill: parent
        WindowBackdrop {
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
            onSheetRequested: (sheetId) => view.openSheet(sheetId)
        }
        Rectangle {
            objectName: "hairline"
            Layout.preferredWidth: view.hairlineWidth
            Layout.fillHeight: true
            color: view.dark ? Look.white(0.1) : Look.black(0.1)
            opacity: view.glass ? (view.dark ? 0.34 : 0.24) : (view.dark ? 0.55 : 0.45)
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: pageLoader
                objectName: "pageLoader"
                anchors.fill: parent
                anchors.topMargin: 10
                readonly property string tab: view.store.currentTab
                readonly property string file: view.pageFiles[tab] || ""
                onFileChanged: load()
                Component.onCompleted: load()
                // What a page may also use (the Settings page's update check and
                // the maker's links), handed over when the page has a place for it.
                onLoaded: view.offerOptional(item, { websiteUrl: view.websiteUrl,
                                                     supportUrl: view.supportUrl })
                function load() {
                    if (file === "")
                        setSource("");
                    else if (tab === "settings")
                        setSource(Qt.resolvedUrl(file), { store: view.store, updater: view.updateManager });
                    else
                        setSource(Qt.resolvedUrl(file), { store: view.store });
                }
            }
            // Until a page exists (or when it cannot be built), its place shows
            // its name.
            Text {
                objectName: "pagePlaceholder"
                anchors.centerIn: parent
                visible: pageLoader.status !== Loader.Ready
                text: view.store.currentTab === "send" ? view.strings.tabSend
                    : view.store.currentTab === "settings" ? view.strings.tabSettings
                    : view.strings.tabReceive
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: Look.secondaryText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // The pages ask for sheets through these signals.
            Connections {
                target: pageLoader.item
                ignoreUnknownSignals: true
                function onOpenWebReceive() { view.openSheet("web-receive"); }
                function onOpenHistory() { view.openSheet("history"); }
                function onOpenIpPopover() { view.openSheet("ips"); }
                function onOpenWebSend() { view.openSheet("web-send"); }
                function onOpenSelectedManage() { view.openSheet("selected"); }
                function onOpenManualConnect() { view.openSheet("manual"); }
                function onOpenTextComposer() { view.openSheet("text"); }
                function onOpenAppPicker() { view.openSheet("apps"); }
            }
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
                view.store.isDropTargeted = true;
            else
                drag.accepted = false;
        }
        onExited: view.store.isDropTargeted = false
        onDropped: (drop) => {
            const urls = drop.hasUrls ? drop.urls : [];
            const texts = drop.hasText && !drop.hasUrls ? [drop.text] : [];
            if (view.dropItems(urls, texts))
                drop.accept();
        }
    }

    Toast {
        id: toast
        objectName: "toast"
        z: 50
        anchors.fill: parent
        message: view.store.toastMessage
    }

    // The About modal: always in the stack, drawn while showAboutModal holds;
    // it closes itself by clearing its isPresented.
    Loader {
        id: aboutLoader
        objectName: "aboutLoader"
        z: 100
        anchors.fill: parent
        Component.onCompleted: setSource(Qt.resolvedUrl(view.aboutModalFile),
                                         { updater: view.updateManager })
        onLoaded: {
            view.offerOptional(item, { websiteUrl: view.websiteUrl, supportUrl: view.supportUrl });
            if ("appIconSource" in item)
                item.appIconSource = Qt.binding(() => sidebar.iconSource);
            if ("isPresented" in item)
                item.isPresented = Qt.binding(() => view.showAboutModal);
        }
    }
    Connections {
        target: aboutLoader.item
        ignoreUnknownSignals: true
        function onIsPresentedChanged() {
            if (!aboutLoader.item.isPresented)
                view.showAboutModal = false;
        }
        function onCloseRequested() { view.showAboutModal = false; }
    }

    // The update modal draws itself while the update manager asks for it. It
    // takes the application's manager only (a build without the updater has
    // none).
    Loader {
        id: updateLoader
        objectName: "updateLoader"
        z: 150
        anchors.fill: parent
        active: view.updateManager instanceof UpdateManager
        Component.onCompleted: setSource(Qt.resolvedUrl(view.updateModalFile),
                                         { updateManager: view.updateManager })
    }

    // The drop highlight, above every layer; the Send page draws its own.
    Rectangle {
        objectName: "dropHighlight"
        z: 200
        anchors.fill: parent
        anchors.margins: 6
        visible: view.store.isDropTargeted && view.store.currentTab !== "send"
        radius: 12
        color: "transparent"
        border.width: 2
        border.color: view.dark ? Look.emeraldSoftDark : Look.emerald
    }

    // ---- sheets ---------------------------------------------------------------

    Loader {
        id: ownSheetLoader
        active: view.activeSheet !== ""
        // A sheet of the store's that is already open keeps the keyboard.
        onLoaded: Qt.callLater(view.focusStoreSheet)
        sourceComponent: {
            switch (view.activeSheet) {
            case "web-receive": return webReceiveSheet;
            case "web-send": return webSendSheet;
            case "history": return historySheet;
            case "selected": return selectedSheet;
            case "manual": return manualSheet;
            case "text": return textSheet;
            case "apps": return appsSheet;
            case "ips": return ipsSheet;
            }
            return null;
        }
    }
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
    // request, transfer, PIN prompt.
    Loader {
        id: incomingLoader
        active: !!view.store.incomingRequest
        sourceComponent: IncomingRequestSheet {
            store: view.store
            z: 10
            // However the sheet goes away while its request still waits, the
            // peer gets a decline.
            onClosed: view.declinePendingRequest()
        }
    }
    Loader {
        id: transferLoader
        active: view.store.transfers.activeTransfer.active
        sourceComponent: ActiveTransferSheet {
            store: view.store
            z: 11
        }
    }
    Loader {
        id: pinLoader
        active: !!view.store.pinPrompt
        sourceComponent: PinPromptSheet {
            store: view.store
            z: 12
        }
    }
}
