pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// The Send page's first section, what to send: the title with the count of
// selected items, Manage, Clear and Send via Web, the five tiles that add
// files, media, a folder, a text or applications, and the drop hint while
// nothing is selected or the chips of the first items once something is.
// It asks the page for panels and sheets; the selection itself it changes
// only through the store.
SurfaceCard {
    id: selectionCard

    required property ZelvoStore store
    property appStrings strings
    property bool hasItems: false
    // The count of selected items as the badge says it.
    property string badgeText
    // A drag that the window would take hovers over it.
    property bool dropTargeted: false
    readonly property bool dark: Look.dark
    readonly property color accent: dark ? Look.emeraldSoftDark : Look.emerald

    signal openWebSend()
    signal openSelectedManage()
    signal openTextComposer()
    signal openAppPicker()
    // The open panel for files, media only, or folders.
    signal pickRequested(bool mediaOnly, bool directories)

    objectName: "selectionCard"
    padding: 20
    cornerRadius: Look.radius.card

    Rectangle {
        objectName: "dropBorder"
        parent: selectionCard
        anchors.fill: parent
        radius: Look.radius.card
        color: Look.clear
        border.width: selectionCard.dropTargeted ? 2 : 0
        border.color: selectionCard.accent
        z: 2
    }

    ColumnLayout {
        width: parent.width
        spacing: Look.space.rows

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
                    text: selectionCard.hasItems ? selectionCard.strings.selectionAddedTitle : selectionCard.strings.selectionTitle
                    font.pixelSize: Look.type.title2 // 17.5, rounded
                    font.bold: true
                    color: Look.primaryText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                }
                Rectangle {
                    id: countBadge
                    objectName: "countBadge"
                    visible: selectionCard.hasItems
                    x: selectionTitle.width + 10
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: countText.implicitWidth + 20
                    implicitHeight: countText.implicitHeight + 8
                    width: implicitWidth
                    height: implicitHeight
                    radius: height / 2
                    color: Look.alpha(Look.emerald, selectionCard.dark ? 0.2 : 0.11)
                    PageText {
                        id: countText
                        objectName: "countText"
                        anchors.centerIn: parent
                        text: selectionCard.badgeText
                        font.pixelSize: Look.type.footnote // 12.5, rounded
                        font.weight: Font.DemiBold
                        color: selectionCard.dark ? Look.emeraldSoftDark : Look.emeraldDeep
                    }
                }
            }
            ]
            trailing: [
            SecondaryCapsuleButton {
                objectName: "manageButton"
                visible: selectionCard.hasItems
                compact: true
                text: selectionCard.strings.viewAll
                onClicked: selectionCard.openSelectedManage()
            },
            SecondaryCapsuleButton {
                objectName: "clearButton"
                visible: selectionCard.hasItems
                compact: true
                text: selectionCard.strings.clear
                onClicked: selectionCard.store.selection.clearSelection()
            },
            PrimaryCapsuleButton {
                id: webButton
                objectName: "webSendButton"
                compact: true
                text: selectionCard.strings.sendViaWeb
                onClicked: selectionCard.openWebSend()
                contentItem: SymbolLabel {
                    symbol: "globe"
                    text: webButton.text
                    font: webButton.font
                    color: webButton.glass && !webButton.dark ? Look.emeraldDeep : Look.white(1)
                }
            }
            ]
        }

        RowLayout {
            objectName: "tileRow"
            Layout.fillWidth: true
            spacing: Look.space.controls

            SelectionTileButton {
                objectName: "filesTile"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "doc.fill"
                text: selectionCard.strings.pickFiles
                onClicked: selectionCard.pickRequested(false, false)
            }
            SelectionTileButton {
                objectName: "photosTile"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "photo.fill"
                text: selectionCard.strings.pickMedia
                onClicked: selectionCard.pickRequested(true, false)
            }
            SelectionTileButton {
                objectName: "folderTile"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "folder.fill"
                text: selectionCard.strings.pickFolder
                onClicked: selectionCard.pickRequested(false, true)
            }
            SelectionTileButton {
                objectName: "textTile"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "text.alignleft"
                text: selectionCard.strings.pickText
                onClicked: selectionCard.openTextComposer()
            }
            SelectionTileButton {
                objectName: "appsTile"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "square.grid.2x2.fill"
                text: selectionCard.strings.pickApps
                onClicked: selectionCard.openAppPicker()
            }
        }

        // The drop hint while nothing is selected.
        Item {
            objectName: "dropHint"
            visible: !selectionCard.hasItems
            Layout.fillWidth: true
            implicitHeight: hintRow.implicitHeight + 24
            Accessible.role: Accessible.StaticText
            Accessible.name: selectionCard.strings.dropHint

            DashedOutline {
                anchors.fill: parent
                radius: Look.radius.sheet
                lineWidth: 1.2
                color: selectionCard.dropTargeted ? selectionCard.accent
                     : (selectionCard.dark ? Look.white(0.09) : Look.black(0.08))
            }
            Row {
                id: hintRow
                anchors.centerIn: parent
                spacing: Look.space.items
                SymbolIcon {
                    objectName: "dropHintIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.down.doc"
                    size: 14
                    color: selectionCard.dropTargeted ? selectionCard.accent : Look.secondaryText
                }
                Text {
                    objectName: "dropHintText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: selectionCard.strings.dropHint
                    textFormat: Text.PlainText
                    font.pixelSize: Look.type.footnote
                    color: selectionCard.dropTargeted ? Look.primaryText : Look.secondaryText
                    Accessible.ignored: true
                }
            }
        }

        // The chips of the first twelve items; the badge and the
        // Manage sheet cover every item.
        ListView {
            id: chipRow
            objectName: "chipRow"
            visible: selectionCard.hasItems
            Layout.fillWidth: true
            implicitHeight: 30
            orientation: ListView.Horizontal
            spacing: Look.space.items
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            model: LeadingRows {
                sourceModel: selectionCard.store.selection.selectedItems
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
                removeLabel: selectionCard.strings.clear
                onRemove: selectionCard.store.selection.removeSelectedItem(chip.itemId)
            }
        }
    }
}
