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

        MacSecondaryCapsuleButton {
            objectName: "clearAllButton"
            visible: sheet.entries.length > 0
            compact: true
            text: sheet.strings.clearAll
            onClicked: sheet.clearAll()
        }
    }

    MacGlassListRow {
        objectName: "emptyState"
        visible: sheet.entries.length === 0
        Layout.fillWidth: true
        padding: 28
        cornerRadius: 18

        ColumnLayout {
            width: parent.width
            height: Math.max(implicitHeight, 150)
            spacing: 10

            Item { Layout.fillHeight: true }
            MacSymbol {
                Layout.alignment: Qt.AlignHCenter
                symbol: "tray"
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
            Item { Layout.fillHeight: true }
        }
    }

    SheetList {
        visible: sheet.entries.length > 0
        maxHeight: 320

        Repeater {
            model: sheet.entries

            MacGlassListRow {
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

                    MacTactileButton {
                        objectName: "open-" + row.modelData.id
                        Layout.fillWidth: true
                        cornerRadius: 14
                        accessibleName: row.modelData.fileName
                        onClicked: sheet.activate(row.modelData)

                        RowLayout {
                            x: 12
                            width: parent.width - 12
                            spacing: 10

                            SheetFileTile {
                                Layout.topMargin: 10
                                Layout.bottomMargin: 10
                                fileType: row.modelData.fileType
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    Layout.fillWidth: true
                                    text: row.modelData.fileName
                                    font.pixelSize: 13.5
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

                    MacSecondaryCapsuleButton {
                        objectName: "reveal-" + row.modelData.id
                        visible: row.hasPath
                        compact: true
                        symbol: "folder"
                        accessibleName: sheet.strings.revealFinder
                        ToolTip.visible: hovered
                        ToolTip.text: sheet.strings.revealFinder
                        onClicked: sheet.store.revealInFileManager(row.modelData.savedPath)
                    }
                    MacSecondaryCapsuleButton {
                        objectName: "copy-" + row.modelData.id
                        visible: !row.hasPath && row.hasText
                        compact: true
                        text: sheet.strings.copyText
                        onClicked: sheet.store.copyText(row.modelData.textContent)
                    }
                    MacTactileButton {
                        objectName: "delete-" + row.modelData.id
                        Layout.rightMargin: 8
                        cornerRadius: 8
                        accessibleName: sheet.strings.clear + " " + row.modelData.fileName
                        onClicked: sheet.store.deleteHistoryEntry(row.modelData.id)

                        MacSymbol {
                            x: 7
                            y: 7
                            symbol: "trash"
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
