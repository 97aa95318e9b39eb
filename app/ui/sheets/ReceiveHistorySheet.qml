import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// What this device has received, newest first: open or reveal a file, copy a
// text, delete an entry or clear the list. Received files stay on disk.
SheetFrame {
    id: sheet

    readonly property var strings: store.strings
    readonly property var entries: store.history

    sheetWidth: 500
    acceptsDrops: true
    escapeAction: function () { sheet.dismissed(); }

    function present(value) {
        return value !== null && value !== undefined;
    }
    function activate(entry) {
        if (present(entry.savedPath))
            store.openFileOrReveal(entry.savedPath);
        else if (present(entry.textContent))
            store.copyText(entry.textContent);
    }
    function clearAll() {
        store.history = [];
        store.saveHistory([]);
    }

    SheetHeader {
        icon: "clock.arrow.circlepath"
        badgeSize: 42
        badgeRadius: 12
        title: sheet.strings.receiveHistory
        titleSize: 18

        SecondaryCapsuleButton {
            objectName: "clearAllButton"
            visible: sheet.entries.length > 0
            compact: true
            text: sheet.strings.clearAll
            onClicked: sheet.clearAll()
        }
    }

    GlassListRow {
        objectName: "emptyState"
        visible: sheet.entries.length === 0
        Layout.fillWidth: true
        padding: 28
        cornerRadius: 18

        Item {
            width: parent.width
            implicitHeight: Math.max(emptyColumn.implicitHeight, 150)

        ColumnLayout {
            id: emptyColumn
            anchors.centerIn: parent
            spacing: 10

            SymbolIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "tray"
                size: 28
                color: Look.secondaryText
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: sheet.strings.historyEmpty
                font.pixelSize: 14
                font.weight: Font.Medium
                color: Look.secondaryText
            }
        }
        }
    }

    SheetList {
        visible: sheet.entries.length > 0
        maxHeight: 320

        Repeater {
            model: sheet.entries

            GlassListRow {
                id: row
                required property var modelData
                readonly property bool hasPath: sheet.present(modelData.savedPath)
                readonly property bool hasText: sheet.present(modelData.textContent)
                Layout.fillWidth: true
                padding: 0
                cornerRadius: 14

                RowLayout {
                    width: parent.width
                    spacing: 8

                    TactileButton {
                        objectName: "open-" + row.modelData.id
                        Layout.fillWidth: true
                        cornerRadius: 14
                        leftPadding: 12
                        topPadding: 10
                        bottomPadding: 10
                        text: row.modelData.fileName
                        onClicked: sheet.activate(row.modelData)

                        contentItem: RowLayout {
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
                                    Layout.fillWidth: true
                                    text: row.modelData.senderAlias + " \u2022 "
                                          + SheetText.bytes(row.modelData.size)
                                    font.pixelSize: 12
                                    color: Look.secondaryText
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }

                    SheetSymbolButton {
                        objectName: "reveal-" + row.modelData.id
                        visible: row.hasPath
                        symbol: "folder"
                        text: sheet.strings.revealFinder
                        onClicked: sheet.store.revealInFileManager(row.modelData.savedPath)
                    }
                    SecondaryCapsuleButton {
                        objectName: "copy-" + row.modelData.id
                        visible: !row.hasPath && row.hasText
                        compact: true
                        text: sheet.strings.copyText
                        onClicked: sheet.store.copyText(row.modelData.textContent)
                    }
                    TactileButton {
                        objectName: "delete-" + row.modelData.id
                        Layout.rightMargin: 8
                        cornerRadius: 8
                        padding: 7
                        text: sheet.strings.clear + " " + row.modelData.fileName
                        onClicked: sheet.store.deleteHistoryEntry(row.modelData.id)

                        contentItem: SymbolIcon {
                            name: "trash"
                            size: 13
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
