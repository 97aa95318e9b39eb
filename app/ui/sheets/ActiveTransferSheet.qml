import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Follows one transfer, incoming or outgoing, from its first moment to its
// end: the peer, the state, overall progress, finished files and speed, and a
// row per file. Cancel while it runs (Escape), Done once it has ended (Return).
SheetFrame {
    id: sheet

    readonly property var transfer: store.activeTransfer
    readonly property var strings: store.strings
    readonly property string status: transfer ? transfer.status : "waiting"
    readonly property bool running: status === "waiting" || status === "transferring"
    readonly property var summary: transfer ? SheetText.transferSummary(transfer)
                                            : ({ progressFraction: 0 })
    readonly property string statusLine: transfer ? SheetText.transferStatusLine(transfer, strings) : ""
    readonly property string detailLine: transfer ? SheetText.transferDetailLine(transfer) : ""
    readonly property color accent: Look.dark ? Look.emeraldSoftDark : Look.emerald
    readonly property color statusColor: {
        switch (SheetText.transferStatusRole(status)) {
        case "failure": return Look.red;
        case "success": return accent;
        default: return Look.secondaryText;
        }
    }

    sheetWidth: 480
    escapeAction: function () { if (sheet.running) sheet.cancel(); }
    returnAction: function () { if (!sheet.running) sheet.done(); }

    function cancel() {
        store.cancelActiveTransfer();
    }
    function done() {
        store.activeTransfer = null;
    }

    onTransferChanged: if (!transfer) close()

    SheetHeader {
        icon: sheet.transfer && sheet.transfer.isReceiving ? "arrow.down.circle.fill" : "paperplane.fill"
        badgeSize: 44
        badgeRadius: 13
        title: sheet.transfer
               ? sheet.store.format(sheet.transfer.isReceiving ? sheet.strings.receivingFromFormat
                                                               : sheet.strings.sendingToFormat,
                                    [sheet.transfer.peerAlias])
               : ""
        subtitle: sheet.statusLine
        subtitleColor: sheet.statusColor
        subtitleWeight: Font.Medium

        Rectangle {
            objectName: "detailPill"
            visible: sheet.detailLine.length > 0
            implicitWidth: detailText.implicitWidth + 20
            implicitHeight: detailText.implicitHeight + 10
            radius: height / 2
            color: Qt.rgba(Look.emerald.r, Look.emerald.g, Look.emerald.b, Look.dark ? 0.2 : 0.11)

            Text {
                id: detailText
                anchors.centerIn: parent
                text: sheet.detailLine
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Look.dark ? Look.emeraldSoftDark : Look.emeraldDeep
            }
        }
    }

    SheetProgressBar {
        objectName: "progressBar"
        Layout.fillWidth: true
        indeterminate: sheet.status === "waiting"
        value: sheet.summary.progressFraction
        name: sheet.statusLine
        color: sheet.accent
    }

    SheetList {
        maxHeight: 280

        Repeater {
            model: sheet.transfer ? sheet.transfer.files : []

            TransferFileRow {
                required property var modelData
                objectName: "row-" + modelData.fileId
                Layout.fillWidth: true
                file: modelData
                isReceiving: sheet.transfer ? sheet.transfer.isReceiving : false
                strings: sheet.strings
                onCopyText: (text) => sheet.store.copyText(text)
                onOpenFile: (path) => sheet.store.openFileOrReveal(path)
                onRevealFile: (path) => sheet.store.revealInFileManager(path)
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true

        Item { Layout.fillWidth: true }
        PrimaryCapsuleButton {
            objectName: "doneButton"
            visible: !sheet.running
            text: sheet.strings.done
            onClicked: sheet.done()
        }
        SecondaryCapsuleButton {
            objectName: "cancelButton"
            visible: sheet.running
            text: sheet.strings.cancel
            onClicked: sheet.cancel()
        }
    }
}
