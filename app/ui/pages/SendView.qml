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
// store.isDropTargeted is true. Every showing of the page starts a scan.
ScrollView {
    id: page

    required property var store

    signal openWebSend()
    signal openSelectedManage()
    signal openManualConnect()
    signal openTextComposer()
    signal openAppPicker()

    readonly property var strings: store.strings
    readonly property bool dark: Look.dark
    readonly property color accent: dark ? Look.emeraldSoftDark : Look.emerald
    readonly property var items: store.selectedItems
    readonly property bool hasItems: items.length > 0
    // More chips would only slow the row down; the badge and the Manage
    // sheet cover every item.
    readonly property var chipItems: items.slice(0, 12)
    readonly property string badgeText: PageLogic.selectionBadge(items.length, strings.oneItemLabel,
                                                                 strings.itemsCountFormat)

    // Runs the open panel and hands the chosen file URLs to `done`; a
    // cancelled panel calls nothing. Tests put a script here.
    property var choose: function (mediaOnly, directories, done) {
        const dialog = directories ? folderDialogComponent.createObject(page)
                                   : fileDialogComponent.createObject(page, { mediaOnly: mediaOnly });
        dialog.accepted.connect(function () {
            done(directories ? [dialog.selectedFolder] : dialog.selectedFiles);
            dialog.destroy();
        });
        dialog.rejected.connect(function () { dialog.destroy(); });
        dialog.open();
    }

    function pickFiles(mediaOnly, directories) {
        choose(mediaOnly, directories, function (urls) {
            const list = Array.prototype.slice.call(urls || []).map(String);
            if (list.length > 0)
                store.addUrlsToSelection(list);
        });
    }
    function setSendMode(mode) {
        const copy = Object.assign({}, store.settings);
        copy.sendMode = mode;
        store.settings = copy;
        store.saveSettings(copy);
        store.applyThemeAppearance();
    }
    function scanOnShow() {
        if (visible)
            store.scanNearbyDevices();
    }

    Component.onCompleted: scanOnShow()
    onVisibleChanged: scanOnShow()

    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 44
    Accessible.role: Accessible.Pane
    Accessible.name: strings.tabSend
    ScrollBar.vertical: ScrollBar {
        parent: page
        x: page.mirrored ? 0 : page.width - width
        y: page.topPadding
        height: page.availableHeight
        active: page.ScrollBar.horizontal.active
        Accessible.name: page.strings.tabSend
    }
    ScrollBar.horizontal: ScrollBar {
        parent: page
        visible: false
        Accessible.name: page.strings.tabSend
    }

    Component {
        id: fileDialogComponent
        FileDialog {
            property bool mediaOnly: false
            objectName: "openPanel"
            fileMode: FileDialog.OpenFiles
            // Images, movies and videos only.
            nameFilters: mediaOnly ? [page.strings.pickMedia + " (*.png *.jpg *.jpeg *.gif *.heic *.heif *.webp *.bmp *.tif *.tiff *.mp4 *.mov *.m4v *.mkv *.webm *.avi)"] : []
        }
    }
    Component {
        id: folderDialogComponent
        FolderDialog {
            objectName: "openPanel"
        }
    }

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: page.availableWidth - 44
        spacing: 20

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
                border.width: page.store.isDropTargeted ? 2 : 0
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

                        Text {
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
                            Accessible.role: Accessible.StaticText
                            Accessible.name: page.badgeText
                            Text {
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
                        onClicked: page.store.clearSelection()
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

                    Repeater {
                        model: [
                            { name: "filesTile", icon: "doc.fill", label: page.strings.pickFiles },
                            { name: "photosTile", icon: "photo.fill", label: page.strings.pickMedia },
                            { name: "folderTile", icon: "folder.fill", label: page.strings.pickFolder },
                            { name: "textTile", icon: "text.alignleft", label: page.strings.pickText },
                            { name: "appsTile", icon: "square.grid.2x2.fill", label: page.strings.pickApps }
                        ]
                        SelectionTileButton {
                            required property var modelData
                            required property int index
                            objectName: modelData.name
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            symbol: modelData.icon
                            text: modelData.label
                            onClicked: {
                                switch (index) {
                                case 0: page.pickFiles(false, false); break;
                                case 1: page.pickFiles(true, false); break;
                                case 2: page.pickFiles(false, true); break;
                                case 3: page.openTextComposer(); break;
                                case 4: page.openAppPicker(); break;
                                }
                            }
                        }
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
                        color: page.store.isDropTargeted ? page.accent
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
                            color: page.store.isDropTargeted ? page.accent : Look.secondaryText
                        }
                        Text {
                            objectName: "dropHintText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.strings.dropHint
                            font.pixelSize: 13
                            color: page.store.isDropTargeted ? Look.primaryText : Look.secondaryText
                        }
                    }
                }

                // The chips of the first twelve items.
                Flickable {
                    objectName: "chipRow"
                    visible: page.hasItems
                    Layout.fillWidth: true
                    implicitHeight: chips.implicitHeight
                    contentWidth: chips.implicitWidth
                    contentHeight: chips.implicitHeight
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true

                    Row {
                        id: chips
                        spacing: 8
                        Repeater {
                            objectName: "chips"
                            model: page.chipItems
                            SelectionChip {
                                required property var modelData
                                item: modelData
                                onRemove: page.store.removeSelectedItem(modelData.id)
                            }
                        }
                    }
                }
            }
        }

        // Section 2: nearby devices.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12

            WrappingHeader {
                id: devicesHeader
                Layout.fillWidth: true

                leading: [
                Text {
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    width: Math.min(implicitWidth, devicesHeader.width - sendModePicker.width - 10)
                    elide: Text.ElideRight
                    text: page.strings.nearbyDevices
                    font.pixelSize: 18 // 17.5, rounded
                    font.bold: true
                    color: Look.primaryText
                },
                GlassSegmentedPicker {
                    id: sendModePicker
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    objectName: "sendModePicker"
                    compact: true
                    name: page.strings.nearbyDevices
                    options: [
                        { value: "single", title: page.strings.sendModeSingle },
                        { value: "multiple", title: page.strings.sendModeMultiple }
                    ]
                    value: page.store.settings.sendMode
                    onActivated: (value) => page.setSendMode(value)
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
                    enabled: !page.store.isScanning
                    text: page.store.isScanning ? page.strings.scanning : page.strings.scan
                    onClicked: page.store.scanNearbyDevices()
                    contentItem: Item {
                        implicitWidth: page.store.isScanning ? scanningRow.implicitWidth : scanLabel.implicitWidth
                        implicitHeight: scanLabel.implicitHeight
                        Row {
                            id: scanningRow
                            anchors.centerIn: parent
                            visible: page.store.isScanning
                            spacing: 6
                            // Turns only with motion on; still, it stays a
                            // visible mark beside the text.
                            SheetSpinner {
                                objectName: "scanProgress"
                                anchors.verticalCenter: parent.verticalCenter
                                size: 14
                                color: scanButton.glass && !scanButton.dark ? Look.emeraldDeep : "white"
                                running: page.store.isScanning
                                name: page.strings.scanning
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: page.strings.scanning
                                font: scanButton.font
                                color: scanButton.glass && !scanButton.dark ? Look.emeraldDeep : "white"
                            }
                        }
                        SymbolLabel {
                            id: scanLabel
                            anchors.centerIn: parent
                            visible: !page.store.isScanning
                            symbol: "arrow.clockwise"
                            text: page.strings.scan
                            font: scanButton.font
                            color: scanButton.glass && !scanButton.dark ? Look.emeraldDeep : "white"
                        }
                    }
                }
                ]
            }

            SurfaceCard {
                objectName: "multicastHint"
                visible: page.store.multicastError
                Layout.fillWidth: true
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
                    Text {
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
                visible: page.store.nearbyDevices.length === 0
                Layout.fillWidth: true
                padding: 32
                cornerRadius: 20
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        width: 56
                        height: 56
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
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: page.strings.noDevicesFound
                        font.pixelSize: 16
                        font.bold: true
                        color: Look.primaryText
                    }
                    Text {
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

            Text {
                objectName: "tapHint"
                visible: page.store.nearbyDevices.length > 0
                text: page.strings.tapDeviceHint
                font.pixelSize: 13
                color: Look.secondaryText
            }

            // Adaptive columns at least 270 wide, 12 apart; the store's order.
            GridLayout {
                id: grid
                objectName: "deviceGrid"
                visible: page.store.nearbyDevices.length > 0
                Layout.fillWidth: true
                columnSpacing: 12
                rowSpacing: 12
                columns: Math.max(1, Math.floor((column.width + columnSpacing) / (270 + columnSpacing)))

                Repeater {
                    objectName: "deviceCards"
                    model: page.store.nearbyDevices
                    DeviceCard {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 270
                        Layout.minimumWidth: 270
                        device: modelData
                        // Reading `favorites` makes the star follow every change of them.
                        isFavorite: page.store.favorites && page.store.isFavorite(modelData.fingerprint)
                        onSend: page.store.sendToDevice(modelData, null)
                        onToggleFavorite: page.store.toggleFavorite(modelData)
                    }
                }
            }
        }
    }
}
