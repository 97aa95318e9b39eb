import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// One file of a transfer, a row of the transfer's rows model: its tile, name,
// size and error, the copy or reveal button a finished row offers, and the
// icon of its state. The row itself opens a received file, or copies a
// received text. What the row offers is decided by the model (canOpen,
// hasText, showsCopy); the row only shows it and says what was asked.
GlassListRow {
    id: row

    required property string fileId
    required property string fileName
    required property string fileType
    required property string sizeText
    required property int status
    required property string error
    required property bool hasError
    required property string savedPath
    required property string textContent
    required property bool canOpen
    required property bool hasText
    required property bool showsCopy
    property appStrings strings

    signal copyText(string text)
    signal openFile(string path)
    signal revealFile(string path)

    readonly property color accent: Look.dark ? Look.emeraldSoftDark : Look.emerald
    readonly property bool finished: status === Zelvo.FileTransferStatus.finished
    readonly property bool failed: status === Zelvo.FileTransferStatus.failed

    function activate() {
        if (canOpen)
            openFile(savedPath);
        else if (hasText)
            copyText(textContent);
    }

    objectName: "row-" + fileId
    padding: 0
    cornerRadius: Look.radius.row

    RowLayout {
        width: parent.width
        spacing: Look.space.controls

        TactileButton {
            objectName: "rowButton"
            Layout.fillWidth: true
            cornerRadius: Look.radius.row
            leftPadding: 12
            topPadding: 10
            bottomPadding: 10
            text: row.fileName
            Accessible.description: row.sizeText + (row.hasError ? " \u2022 " + row.error : "")
            onClicked: row.activate()

            contentItem: FileRowContent {
                fileName: row.fileName
                fileType: row.fileType
                detail: row.sizeText
                error: row.error
                hasError: row.hasError
            }
        }

        SecondaryCapsuleButton {
            objectName: "copyButton"
            visible: row.showsCopy
            compact: true
            text: row.strings.copyText
            Accessible.name: row.strings.copyText + " " + row.fileName
            onClicked: row.copyText(row.textContent)
        }
        SheetSymbolButton {
            objectName: "revealButton"
            visible: !row.showsCopy && row.canOpen
            symbol: "folder"
            text: row.strings.revealFinder
            Accessible.name: row.strings.revealFinder + " " + row.fileName
            onClicked: row.revealFile(row.savedPath)
        }

        Item {
            Layout.rightMargin: 12
            implicitWidth: 18
            implicitHeight: 18

            SymbolIcon {
                objectName: "statusIcon"
                anchors.centerIn: parent
                visible: row.status !== Zelvo.FileTransferStatus.transferring
                size: 15
                name: row.finished ? "checkmark.circle.fill"
                      : row.failed ? "xmark.circle.fill"
                      : row.status === Zelvo.FileTransferStatus.skipped ? "minus.circle" : "clock"
                color: row.finished ? row.accent : row.failed ? Look.red : Look.secondaryText
            }
            // Shown (and turning) only on the rows that are moving now.
            SheetSpinner {
                objectName: "spinner"
                anchors.centerIn: parent
                visible: row.status === Zelvo.FileTransferStatus.transferring
                size: 15
                name: row.fileName
            }
        }
    }
}
