pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Follows one transfer, incoming or outgoing, from its first moment to its
// end: the peer, the state, overall progress, finished files and speed, and a
// row per file. Cancel while it runs (Escape), Done once it has ended (Return
// or Escape).
// Everything it shows is computed by the store's ActiveTransfer; the rows are
// its rows model, of which only the rows on screen are built.
SheetPopup {
    id: sheet


    readonly property ActiveTransfer transfer: store.transfers.activeTransfer
    readonly property appStrings strings: store.window.strings
    readonly property int status: transfer.status
    readonly property bool running: transfer.running
    readonly property string statusLine: transfer.statusLine
    readonly property string detailLine: transfer.detailLine
    readonly property color accent: Look.dark ? Look.emeraldSoftDark : Look.emerald
    readonly property color statusColor: {
        switch (sheet.transfer.tone) {
        case ActiveTransfer.Tone.failure: return Look.red;
        case ActiveTransfer.Tone.success: return sheet.accent;
        default: return Look.secondaryText;
        }
    }

    title: transfer.title
    sheetWidth: 480
    escapeEnabled: true
    onEscapePressed: {
        if (sheet.running)
            sheet.cancel();
        else
            sheet.done();
    }
    returnEnabled: true
    onReturnPressed: if (!sheet.running) sheet.done()

    function cancel() {
        store.transfers.cancelActiveTransfer();
    }
    function done() {
        store.transfers.dismissActiveTransfer();
    }

    Connections {
        target: sheet.transfer
        function onChanged() {
            if (!sheet.transfer.active)
                sheet.close();
        }
    }

    SheetHeader {
        icon: sheet.transfer.isReceiving ? "arrow.down.circle.fill" : "paperplane.fill"
        badgeSize: 44
        badgeRadius: Look.radius.badgeLarge
        title: sheet.transfer.title
        subtitle: sheet.statusLine
        subtitleColor: sheet.statusColor
        subtitleWeight: Font.Medium

        Rectangle {
            objectName: "detailPill"
            visible: sheet.detailLine.length > 0
            implicitWidth: detailText.implicitWidth + 20
            implicitHeight: detailText.implicitHeight + 10
            radius: height / 2
            color: Look.alpha(Look.emerald, Look.dark ? 0.2 : 0.11)

            Text {
                id: detailText
                anchors.centerIn: parent
                text: sheet.detailLine
                textFormat: Text.PlainText
                font.pixelSize: Look.type.footnote
                font.weight: Font.DemiBold
                color: Look.dark ? Look.emeraldSoftDark : Look.emeraldDeep
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    SheetProgressBar {
        objectName: "progressBar"
        Layout.fillWidth: true
        indeterminate: sheet.status === Zelvo.SessionStatus.waiting
        value: sheet.transfer.progressFraction
        name: sheet.statusLine
        color: sheet.accent
    }

    ListView {
        id: rowList
        objectName: "rowList"

        readonly property bool scrolls: contentHeight > height + 0.5

        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight + topMargin + bottomMargin, 280)
        model: sheet.transfer.rows
        reuseItems: true
        spacing: Look.space.items
        topMargin: 3
        bottomMargin: 3
        leftMargin: 3
        rightMargin: 3
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: sheet.transfer.title

        ScrollBar.vertical: ScrollBar {
            policy: rowList.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        delegate: TransferFileRow {
            width: rowList.width - rowList.leftMargin - rowList.rightMargin - (rowList.scrolls ? 10 : 0)
            strings: sheet.strings
            onCopyText: (text) => sheet.store.window.copyText(text)
            onOpenFile: (path) => sheet.store.window.openFileOrReveal(path)
            onRevealFile: (path) => sheet.store.window.revealInFileManager(path)
        }
    }

    footer: RowLayout {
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
