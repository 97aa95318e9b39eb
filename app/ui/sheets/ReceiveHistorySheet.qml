pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// What this device has received, newest first: open or reveal a file, copy a
// text, delete an entry or clear the list. Received files stay on disk. The
// rows are the store's history model; only those on screen are built.
SheetPopup {
    id: sheet


    readonly property appStrings strings: store.window.strings
    readonly property HistoryListModel entries: store.receiveHistory.entries
    readonly property bool empty: entries.count === 0

    title: strings.receiveHistory
    sheetWidth: 500
    acceptsDrops: true
    escapeEnabled: true
    onEscapePressed: sheet.dismissed()

    SheetHeader {
        icon: "clock.arrow.circlepath"
        badgeSize: 42
        badgeRadius: Look.radius.sheet
        title: sheet.strings.receiveHistory
        titleSize: Look.type.title2

        SecondaryCapsuleButton {
            objectName: "clearAllButton"
            visible: !sheet.empty
            compact: true
            text: sheet.strings.clearAll
            onClicked: sheet.store.receiveHistory.clearHistory()
        }
    }

    GlassListRow {
        objectName: "emptyState"
        visible: sheet.empty
        Layout.fillWidth: true
        padding: 28
        cornerRadius: Look.radius.panel

        Item {
            width: parent.width
            implicitHeight: Math.max(emptyColumn.implicitHeight, 150)

            ColumnLayout {
                id: emptyColumn
                anchors.centerIn: parent
                spacing: Look.space.controls

                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "tray"
                    size: 28
                    color: Look.secondaryText
                }
                Text {
                    objectName: "emptyText"
                    Layout.alignment: Qt.AlignHCenter
                    text: sheet.strings.historyEmpty
                    textFormat: Text.PlainText
                    font.pixelSize: Look.type.body
                    font.weight: Font.Medium
                    color: Look.secondaryText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    ListView {
        id: entryList
        objectName: "entryList"

        readonly property bool scrolls: contentHeight > height + 0.5

        visible: !sheet.empty
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight + topMargin + bottomMargin, 320)
        model: sheet.entries
        reuseItems: true
        spacing: Look.space.items
        topMargin: 3
        bottomMargin: 3
        leftMargin: 3
        rightMargin: 3
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: sheet.strings.receiveHistory

        ScrollBar.vertical: ScrollBar {
            policy: entryList.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        delegate: GlassListRow {
            id: row

            required property string entryId
            required property string fileName
            required property string fileType
            required property string sizeText
            required property string senderAlias
            required property string savedPath
            required property bool hasSavedPath
            required property string textContent
            required property bool hasTextContent

            readonly property string detailLine: senderAlias + " \u2022 " + sizeText

            function activate() {
                if (hasSavedPath)
                    sheet.store.window.openFileOrReveal(savedPath);
                else if (hasTextContent)
                    sheet.store.window.copyText(textContent);
            }

            objectName: "entry-" + entryId
            width: entryList.width - entryList.leftMargin - entryList.rightMargin - (entryList.scrolls ? 10 : 0)
            padding: 0
            cornerRadius: Look.radius.row

            RowLayout {
                width: parent.width
                spacing: Look.space.items

                TactileButton {
                    objectName: "openButton"
                    Layout.fillWidth: true
                    cornerRadius: Look.radius.row
                    leftPadding: 12
                    topPadding: 10
                    bottomPadding: 10
                    text: row.fileName
                    Accessible.description: row.detailLine
                    onClicked: row.activate()

                    contentItem: FileRowContent {
                        fileName: row.fileName
                        fileType: row.fileType
                        detail: row.detailLine
                    }
                }

                SheetSymbolButton {
                    objectName: "revealButton"
                    visible: row.hasSavedPath
                    symbol: "folder"
                    text: sheet.strings.revealFinder
                    Accessible.name: sheet.strings.revealFinder + " " + row.fileName
                    onClicked: sheet.store.window.revealInFileManager(row.savedPath)
                }
                SecondaryCapsuleButton {
                    objectName: "copyButton"
                    visible: !row.hasSavedPath && row.hasTextContent
                    compact: true
                    text: sheet.strings.copyText
                    Accessible.name: sheet.strings.copyText + " " + row.fileName
                    onClicked: sheet.store.window.copyText(row.textContent)
                }
                TactileButton {
                    objectName: "deleteButton"
                    Layout.rightMargin: 8
                    cornerRadius: Look.radius.appIcon
                    padding: 7
                    text: sheet.strings.clear + " " + row.fileName
                    onClicked: sheet.store.receiveHistory.deleteHistoryEntry(row.entryId)

                    contentItem: SymbolIcon {
                        name: "trash"
                        size: 13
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
