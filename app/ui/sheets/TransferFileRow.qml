import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// One file of a transfer: its tile, name, size and error, the copy or reveal
// button a finished row offers, and the icon of its state. The row itself
// opens a received file, or copies a received text.
GlassListRow {
    id: row

    required property var file
    property bool isReceiving: false
    required property var strings

    signal copyText(string text)
    signal openFile(string path)
    signal revealFile(string path)

    readonly property bool hasText: file.fileType === "text" && file.textContent !== null
                                    && file.textContent !== undefined
    readonly property bool canOpen: isReceiving && file.status === "finished"
                                    && file.savedPath !== null && file.savedPath !== undefined
    readonly property bool showsCopy: file.status === "finished" && hasText
    readonly property color accent: Look.dark ? Look.emeraldSoftDark : Look.emerald

    function activate() {
        if (canOpen)
            openFile(file.savedPath);
        else if (hasText)
            copyText(file.textContent);
    }

    padding: 0
    cornerRadius: 14

    RowLayout {
        width: parent.width
        spacing: 10

        TactileButton {
            objectName: "rowButton"
            Layout.fillWidth: true
            cornerRadius: 14
            leftPadding: 12
            topPadding: 10
            bottomPadding: 10
            text: row.file.fileName
            onClicked: row.activate()

            contentItem: RowLayout {
                spacing: 10

                SheetFileTile {
                    fileType: row.file.fileType
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: row.file.fileName
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: Look.primaryText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Text {
                            text: SheetText.bytes(row.file.totalBytes)
                            font.pixelSize: 12
                            color: Look.secondaryText
                        }
                        Text {
                            objectName: "errorText"
                            Layout.fillWidth: true
                            visible: row.file.error !== null && row.file.error !== undefined
                            text: visible ? row.file.error : ""
                            font.pixelSize: 12
                            color: Look.red
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                }
            }
        }

        SecondaryCapsuleButton {
            objectName: "copyButton"
            visible: row.showsCopy
            compact: true
            text: row.strings.copyText
            onClicked: row.copyText(row.file.textContent)
        }
        SheetSymbolButton {
            objectName: "revealButton"
            visible: !row.showsCopy && row.canOpen
            symbol: "folder"
            text: row.strings.revealFinder
            onClicked: row.revealFile(row.file.savedPath)
        }

        Item {
            Layout.rightMargin: 12
            implicitWidth: 18
            implicitHeight: 18

            SymbolIcon {
                objectName: "statusIcon"
                anchors.centerIn: parent
                visible: row.file.status !== "transferring"
                size: 15
                name: ({ queued: "clock", finished: "checkmark.circle.fill", failed: "xmark.circle.fill",
                           skipped: "minus.circle" })[row.file.status] || "clock"
                color: row.file.status === "finished" ? row.accent
                       : row.file.status === "failed" ? Look.red : Look.secondaryText
            }
            SheetSpinner {
                objectName: "spinner"
                anchors.centerIn: parent
                visible: row.file.status === "transferring"
                size: 15
                name: row.file.fileName
            }
        }
    }
}
