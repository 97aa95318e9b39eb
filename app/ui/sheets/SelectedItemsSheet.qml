import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// The items chosen for sending, each removable, and the whole selection
// clearable.
SheetFrame {
    id: sheet

    readonly property var strings: store.strings
    readonly property var items: store.selectedItems

    sheetWidth: 460
    acceptsDrops: true
    escapeAction: function () { sheet.dismissed(); }

    SheetHeader {
        icon: "doc.on.doc.fill"
        badgeSize: 42
        badgeRadius: 12
        title: sheet.strings.selectionAddedTitle + " (" + sheet.items.length + ")"

        SecondaryCapsuleButton {
            objectName: "clearAllButton"
            compact: true
            text: sheet.strings.clearAll
            onClicked: {
                sheet.store.clearSelection();
                sheet.dismissed();
            }
        }
    }

    SheetList {
        maxHeight: 280

        Repeater {
            model: sheet.items

            GlassListRow {
                id: row
                required property var modelData
                Layout.fillWidth: true
                padding: 10
                cornerRadius: 14

                RowLayout {
                    width: parent.width
                    spacing: 10

                    SheetFileTile {
                        fileType: row.modelData.fileType
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.fileName
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: Look.primaryText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                        Text {
                            text: SheetText.bytes(row.modelData.size)
                            font.pixelSize: 12
                            color: Look.secondaryText
                        }
                    }
                    TactileButton {
                        objectName: "remove-" + row.modelData.id
                        cornerRadius: 10
                        padding: 4
                        text: sheet.strings.clear + " " + row.modelData.fileName
                        onClicked: sheet.store.removeSelectedItem(row.modelData.id)

                        contentItem: SymbolIcon {
                            name: "xmark.circle.fill"
                            size: 15
                            color: Look.secondaryText
                        }
                    }
                }
            }
        }
    }

    SheetCloseRow {
        text: sheet.strings.close
        onClicked: sheet.dismissed()
    }
}
