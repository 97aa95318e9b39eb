pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zelvo.Ui

// The Send page: gather what to send, choose whether the selection stays
// after a send, find peers and press a peer's card to send to it.
//
// The page presents nothing itself; the main view opens the sheets on its
// requests:
//   openWebSend()          the web share sheet in its send-via-web context
//   openSelectedManage()   the selected items sheet
//   openManualConnect()    the manual connect sheet
//   openTextComposer()     the enter text sheet
//   openAppPicker()        the application picker sheet
// Drops are taken by the main view; the page only shows the highlight while
// the drop target is on. Every showing of the page starts a scan.
//
// The page is one scrolling grid of device cards with the selection card and
// the devices' header above the first card: only the cards on screen exist,
// however many devices discovery finds.
Item {
    id: page

    required property ZelvoStore store

    signal openWebSend()
    signal openSelectedManage()
    signal openManualConnect()
    signal openTextComposer()
    signal openAppPicker()

    readonly property appStrings strings: store.window.strings
    readonly property bool dark: Look.dark
    readonly property color accent: dark ? Look.emeraldSoftDark : Look.emerald
    readonly property int itemCount: store.selection.selectedItems.count
    readonly property bool hasItems: itemCount > 0
    readonly property int deviceCount: store.peers.nearbyDevices.count
    readonly property bool dropTargeted: store.window.isDropTargeted
    readonly property bool scanning: store.peers.isScanning
    readonly property string badgeText: PageLogic.selectionBadge(itemCount, strings.oneItemLabel,
                                                                 strings.itemsCountFormat)
    // The device grid's geometry: columns at least 270 wide, 12 apart, inside
    // the page's 22-point inset.
    readonly property real inset: 22
    readonly property real gap: 12
    readonly property int columns: Math.max(1, Math.floor((width - 2 * inset + gap) / (270 + gap)))
    readonly property real cardWidth: (width - 2 * inset + gap) / columns - gap
    readonly property real cardHeight: 74

    // Opens the open panel: several files, media only, or several folders
    // (the desktop's chooser; Qt's own panel, which picks one, on a desktop
    // without it). What the user picks goes to addPicked().
    function pickFiles(mediaOnly: bool, directories: bool) {
        if (directories)
            folderChooser.open(page.strings.pickFolder);
        else
            fileDialogComponent.createObject(page, { mediaOnly: mediaOnly });
    }
    // Hands what the open panel gave to the selection; nothing for nothing.
    function addPicked(urls: list<url>) {
        if (urls.length > 0)
            store.selection.addUrlsToSelection(urls);
    }
    function scanOnShow() {
        if (visible)
            store.peers.scanNearbyDevices();
    }

    Component.onCompleted: scanOnShow()
    onVisibleChanged: scanOnShow()

    Accessible.role: Accessible.Pane
    Accessible.name: strings.tabSend

    Component {
        id: fileDialogComponent
        FileDialog {
            property bool mediaOnly: false
            objectName: "openPanel"
            fileMode: FileDialog.OpenFiles
            Component.onCompleted: open()
            // Images, movies and videos only.
            nameFilters: mediaOnly ? [page.strings.pickMedia + " (*.png *.jpg *.jpeg *.gif *.heic *.heif *.webp *.bmp *.tif *.tiff *.mp4 *.mov *.m4v *.mkv *.webm *.avi)"] : []
            onAccepted: {
                page.addPicked(selectedFiles);
                destroy();
            }
            onRejected: destroy()
        }
    }
    FolderChooser {
        id: folderChooser
        objectName: "folderChooser"
        onChosen: (folders) => page.addPicked(folders)
        onUnavailable: folderDialogComponent.createObject(page)
    }
    Component {
        id: folderDialogComponent
        FolderDialog {
            objectName: "openPanel"
            Component.onCompleted: open()
            onAccepted: {
                page.addPicked([selectedFolder]);
                destroy();
            }
            onRejected: destroy()
        }
    }

    GridView {
        id: grid
        objectName: "deviceGrid"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        cellWidth: page.cardWidth + page.gap
        cellHeight: page.cardHeight + page.gap
        model: page.store.peers.nearbyDevices
        reuseItems: true
        // The header lies in the grid's top margin, in the grid's content, so
        // it scrolls with the cards. (A view's `header` component cannot be
        // made in a file whose components are bound to it, as this one's are.)
        topMargin: pageHeader.height
        bottomMargin: page.inset - page.gap
        ScrollBar.vertical: ScrollBar {
            Accessible.name: page.strings.nearbyDevices
        }

        PageHeader {
            id: pageHeader
            parent: grid.contentItem
            y: -grid.topMargin
        }
        // A taller header (the first selected item, a hint) keeps the page
        // at its top when it was there.
        property real lastTopMargin: 0
        onTopMarginChanged: {
            if (contentY <= -lastTopMargin + 0.5)
                contentY = -topMargin;
            lastTopMargin = topMargin;
        }

        delegate: DeviceGridCell {
            id: deviceCell
            width: grid.cellWidth
            height: grid.cellHeight
            inset: page.inset
            cardWidth: page.cardWidth
            cardHeight: page.cardHeight
            favoritesLabel: page.strings.quickSaveFavorites
            onSend: page.store.transfers.sendToDevice(deviceCell.device)
            onToggleFavorite: page.store.peers.toggleFavorite(deviceCell.device)
        }
    }

    // Everything above the device cards: the selection card, the devices'
    // header, the multicast hint, the empty state or the hint to click.
    component PageHeader: ColumnLayout {
        x: page.inset
        width: grid.width - 2 * page.inset
        spacing: 0

        Item { implicitHeight: page.inset }

        // Section 1: what to send.
        SendSelectionCard {
            Layout.fillWidth: true
            store: page.store
            strings: page.strings
            hasItems: page.hasItems
            badgeText: page.badgeText
            dropTargeted: page.dropTargeted
            onOpenWebSend: page.openWebSend()
            onOpenSelectedManage: page.openSelectedManage()
            onOpenTextComposer: page.openTextComposer()
            onOpenAppPicker: page.openAppPicker()
            onPickRequested: (mediaOnly, directories) => page.pickFiles(mediaOnly, directories)
        }

        Item { implicitHeight: 20 }

        // Section 2: nearby devices.
        SendDevicesHeader {
            Layout.fillWidth: true
            store: page.store
            strings: page.strings
            scanning: page.scanning
            onOpenManualConnect: page.openManualConnect()
        }

        SendDevicesStatus {
            Layout.fillWidth: true
            strings: page.strings
            multicastError: page.store.network.multicastError
            deviceCount: page.deviceCount
        }

        Item { implicitHeight: page.gap }
    }
}
