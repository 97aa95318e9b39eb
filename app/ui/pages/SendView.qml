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
        SurfaceCard {
            id: selectionCard
            objectName: "selectionCard"
            Layout.fillWidth: true
            padding: 20
            cornerRadius: 20

            Rectangle {
                objectName: "dropBorder"
                parent: selectionCard
                anchors.fill: parent
                radius: 20
                color: "transparent"
                border.width: page.dropTargeted ? 2 : 0
                border.color: page.accent
                z: 2
            }

            ColumnLayout {
                width: parent.width
                spacing: 16

                WrappingHeader {
                    id: selectionHeader
                    Layout.fillWidth: true

                    leading: [
                    // The title and the count placed by hand: the title is
                    // cut (elided) only where the badge would be pushed out.
                    Item {
                        id: titleRow
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        width: Math.min(implicitWidth, selectionHeader.width)
                        height: implicitHeight
                        implicitWidth: selectionTitle.implicitWidth + (countBadge.visible ? 10 + countBadge.implicitWidth : 0)
                        implicitHeight: Math.max(selectionTitle.implicitHeight, countBadge.implicitHeight)

                        PageText {
                            id: selectionTitle
                            objectName: "selectionTitle"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.max(0, Math.min(implicitWidth, titleRow.width
                                                        - (countBadge.visible ? 10 + countBadge.implicitWidth : 0)))
                            text: page.hasItems ? page.strings.selectionAddedTitle : page.strings.selectionTitle
                            font.pixelSize: 18 // 17.5, rounded
                            font.bold: true
                            color: Look.primaryText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            Accessible.role: Accessible.Heading
                        }
                        Rectangle {
                            id: countBadge
                            objectName: "countBadge"
                            visible: page.hasItems
                            x: selectionTitle.width + 10
                            anchors.verticalCenter: parent.verticalCenter
                            implicitWidth: countText.implicitWidth + 20
                            implicitHeight: countText.implicitHeight + 8
                            width: implicitWidth
                            height: implicitHeight
                            radius: height / 2
                            color: Look.alpha(Look.emerald, page.dark ? 0.2 : 0.11)
                            PageText {
                                id: countText
                                objectName: "countText"
                                anchors.centerIn: parent
                                text: page.badgeText
                                font.pixelSize: 13 // 12.5, rounded
                                font.weight: Font.DemiBold
                                color: page.dark ? Look.emeraldSoftDark : Look.emeraldDeep
                            }
                        }
                    }
                    ]
                    trailing: [
                    SecondaryCapsuleButton {
                        objectName: "manageButton"
                        visible: page.hasItems
                        compact: true
                        text: page.strings.viewAll
                        onClicked: page.openSelectedManage()
                    },
                    SecondaryCapsuleButton {
                        objectName: "clearButton"
                        visible: page.hasItems
                        compact: true
                        text: page.strings.clear
                        onClicked: page.store.selection.clearSelection()
                    },
                    PrimaryCapsuleButton {
                        id: webButton
                        objectName: "webSendButton"
                        compact: true
                        text: page.strings.sendViaWeb
                        onClicked: page.openWebSend()
                        contentItem: SymbolLabel {
                            symbol: "globe"
                            text: webButton.text
                            font: webButton.font
                            color: webButton.glass && !webButton.dark ? Look.emeraldDeep : "white"
                        }
                    }
                    ]
                }

                RowLayout {
                    objectName: "tileRow"
                    Layout.fillWidth: true
                    spacing: 10

                    SelectionTileButton {
                        objectName: "filesTile"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        symbol: "doc.fill"
                        text: page.strings.pickFiles
                        onClicked: page.pickFiles(false, false)
                    }
                    SelectionTileButton {
                        objectName: "photosTile"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        symbol: "photo.fill"
                        text: page.strings.pickMedia
                        onClicked: page.pickFiles(true, false)
                    }
                    SelectionTileButton {
                        objectName: "folderTile"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        symbol: "folder.fill"
                        text: page.strings.pickFolder
                        onClicked: page.pickFiles(false, true)
                    }
                    SelectionTileButton {
                        objectName: "textTile"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        symbol: "text.alignleft"
                        text: page.strings.pickText
                        onClicked: page.openTextComposer()
                    }
                    SelectionTileButton {
                        objectName: "appsTile"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        symbol: "square.grid.2x2.fill"
                        text: page.strings.pickApps
                        onClicked: page.openAppPicker()
                    }
                }

                // The drop hint while nothing is selected.
                Item {
                    objectName: "dropHint"
                    visible: !page.hasItems
                    Layout.fillWidth: true
                    implicitHeight: hintRow.implicitHeight + 24
                    Accessible.role: Accessible.StaticText
                    Accessible.name: page.strings.dropHint

                    DashedOutline {
                        anchors.fill: parent
                        radius: 12
                        lineWidth: 1.2
                        color: page.dropTargeted ? page.accent
                             : (page.dark ? Look.white(0.09) : Look.black(0.08))
                    }
                    Row {
                        id: hintRow
                        anchors.centerIn: parent
                        spacing: 8
                        SymbolIcon {
                            objectName: "dropHintIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            name: "arrow.down.doc"
                            size: 14
                            color: page.dropTargeted ? page.accent : Look.secondaryText
                        }
                        Text {
                            objectName: "dropHintText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.strings.dropHint
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: page.dropTargeted ? Look.primaryText : Look.secondaryText
                            Accessible.ignored: true
                        }
                    }
                }

                // The chips of the first twelve items; the badge and the
                // Manage sheet cover every item.
                ListView {
                    id: chipRow
                    objectName: "chipRow"
                    visible: page.hasItems
                    Layout.fillWidth: true
                    implicitHeight: 30
                    orientation: ListView.Horizontal
                    spacing: 8
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    reuseItems: true
                    model: LeadingRows {
                        sourceModel: page.store.selection.selectedItems
                        limit: 12
                    }
                    delegate: SelectionChip {
                        id: chip
                        required property string itemId
                        required property string fileName
                        required property string fileType
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        name: fileName
                        symbol: IconMapping.fileSymbol(fileType)
                        removeLabel: page.strings.clear
                        onRemove: page.store.selection.removeSelectedItem(chip.itemId)
                    }
                }
            }
        }

        Item { implicitHeight: 20 }

        // Section 2: nearby devices.
        WrappingHeader {
            id: devicesHeader
            Layout.fillWidth: true

            leading: [
            PageText {
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                width: Math.min(implicitWidth, devicesHeader.width - sendModePicker.width - 10)
                elide: Text.ElideRight
                text: page.strings.nearbyDevices
                font.pixelSize: 18 // 17.5, rounded
                font.bold: true
                color: Look.primaryText
                Accessible.role: Accessible.Heading
            },
            GlassSegmentedPicker {
                id: sendModePicker
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                objectName: "sendModePicker"
                compact: true
                name: page.strings.nearbyDevices
                options: [
                    SegmentOption { value: Zelvo.SendMode.single; title: page.strings.sendModeSingle },
                    SegmentOption { value: Zelvo.SendMode.multiple; title: page.strings.sendModeMultiple }
                ]
                value: page.store.appSettings.sendMode
                onActivated: (value) => page.store.appSettings.setSendMode(value)
            }
            ]
            trailing: [
            SecondaryCapsuleButton {
                id: addressButton
                objectName: "addressButton"
                compact: true
                text: page.strings.manualConnect
                onClicked: page.openManualConnect()
                contentItem: SymbolLabel {
                    symbol: "number"
                    text: addressButton.text
                    font: addressButton.font
                }
            },
            PrimaryCapsuleButton {
                id: scanButton
                objectName: "scanButton"
                compact: true
                enabled: !page.scanning
                text: page.scanning ? page.strings.scanning : page.strings.scan
                onClicked: page.store.peers.scanNearbyDevices()
                contentItem: ScanLabel {
                    scanning: page.scanning
                    text: scanButton.text
                    font: scanButton.font
                    color: scanButton.glass && !scanButton.dark ? Look.emeraldDeep : "white"
                }
            }
            ]
        }

        SurfaceCard {
            objectName: "multicastHint"
            visible: page.store.network.multicastError
            Layout.fillWidth: true
            Layout.topMargin: 12
            padding: 14
            cornerRadius: 16
            RowLayout {
                width: parent.width
                spacing: 10
                SymbolIcon {
                    name: "exclamationmark.triangle.fill"
                    size: 14
                    color: Look.rgb(255, 149, 0)
                }
                PageText {
                    Layout.fillWidth: true
                    text: page.strings.multicastBlockedHint
                    font.pixelSize: 13
                    color: Look.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }

        SurfaceCard {
            objectName: "emptyState"
            visible: page.deviceCount === 0
            Layout.fillWidth: true
            Layout.topMargin: 12
            padding: 32
            cornerRadius: 20
            ColumnLayout {
                width: parent.width
                spacing: 10
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 56
                    implicitHeight: 56
                    radius: 28
                    color: Look.alpha(Look.emerald, page.dark ? 0.2 : 0.11)
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "antenna.radiowaves.left.and.right"
                        size: 24
                        font.weight: Font.DemiBold
                        color: page.accent
                    }
                }
                PageText {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: parent.width
                    text: page.strings.noDevicesFound
                    font.pixelSize: 16
                    font.bold: true
                    color: Look.primaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                PageText {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 420
                    Layout.fillWidth: true
                    text: page.strings.scanHint
                    font.pixelSize: 13
                    color: Look.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }
        }

        PageText {
            objectName: "tapHint"
            visible: page.deviceCount > 0
            Layout.fillWidth: true
            Layout.topMargin: 12
            text: page.strings.tapDeviceHint
            font.pixelSize: 13
            color: Look.secondaryText
            wrapMode: Text.Wrap
        }

        Item { implicitHeight: page.gap }
    }

    // The scan button's label: a turning mark and "Scanning…" while a scan
    // runs, the reload symbol and "Scan" otherwise.
    component ScanLabel: Item {
        id: label
        property bool scanning: false
        property string text
        property font font
        property color color
        implicitWidth: scanning ? scanningRow.implicitWidth : idleLabel.implicitWidth
        implicitHeight: idleLabel.implicitHeight
        Row {
            id: scanningRow
            anchors.centerIn: parent
            visible: label.scanning
            spacing: 6
            // Turns only with motion on; still, it stays a visible mark
            // beside the text.
            SheetSpinner {
                objectName: "scanProgress"
                anchors.verticalCenter: parent.verticalCenter
                size: 14
                color: label.color
                running: label.scanning
                name: label.text
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: label.text
                textFormat: Text.PlainText
                font: label.font
                color: label.color
                Accessible.ignored: true
            }
        }
        SymbolLabel {
            id: idleLabel
            anchors.centerIn: parent
            visible: !label.scanning
            symbol: "arrow.clockwise"
            text: label.text
            font: label.font
            color: label.color
        }
    }
}
