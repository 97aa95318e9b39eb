pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// The items chosen for sending, each removable, and the whole selection
// clearable. The rows are the store's selection model; only those on screen
// are built, however large the selection.
SheetPopup {
    id: sheet


    readonly property appStrings strings: store.window.strings
    readonly property SelectedItemsModel items: store.selection.selectedItems
    readonly property string heading: strings.selectionAddedTitle + " (" + items.count + ")"

    title: heading
    sheetWidth: 460
    acceptsDrops: true
    escapeEnabled: true
    onEscapePressed: sheet.dismissed()

    function clearAll() {
        store.selection.clearSelection();
        dismissed();
    }

    SheetHeader {
        icon: "doc.on.doc.fill"
        badgeSize: 42
        badgeRadius: Look.radius.sheet
        title: sheet.heading

        SecondaryCapsuleButton {
            objectName: "clearAllButton"
            compact: true
            text: sheet.strings.clearAll
            onClicked: sheet.clearAll()
        }
    }

    ListView {
        id: itemList
        objectName: "itemList"

        readonly property bool scrolls: contentHeight > height + 0.5

        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight + topMargin + bottomMargin, 280)
        model: sheet.items
        reuseItems: true
        spacing: Look.space.items
        topMargin: 3
        bottomMargin: 3
        leftMargin: 3
        rightMargin: 3
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: sheet.heading

        ScrollBar.vertical: ScrollBar {
            policy: itemList.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        delegate: GlassListRow {
            id: row

            required property string itemId
            required property string fileName
            required property string sizeText
            required property string fileType

            objectName: "item-" + itemId
            width: itemList.width - itemList.leftMargin - itemList.rightMargin - (itemList.scrolls ? 10 : 0)
            padding: 10
            cornerRadius: Look.radius.row

            RowLayout {
                width: parent.width
                spacing: Look.space.controls

                FileRowContent {
                    Layout.fillWidth: true
                    fileName: row.fileName
                    fileType: row.fileType
                    detail: row.sizeText
                }
                TactileButton {
                    objectName: "removeButton"
                    cornerRadius: Look.radius.field
                    padding: 4
                    text: sheet.strings.clear + " " + row.fileName
                    onClicked: sheet.store.selection.removeSelectedItem(row.itemId)

                    contentItem: SymbolIcon {
                        name: "xmark.circle.fill"
                        size: 15
                        color: Look.secondaryText
                    }
                }
            }
        }
    }

    footer: SheetCloseRow {
        text: sheet.strings.close
        onClicked: sheet.dismissed()
    }
}
