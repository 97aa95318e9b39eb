pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Asks whether to take an incoming transfer and which of its files. The ticks
// live in the store's request (its offers model), and every tick is a store
// operation; every way out of the sheet answers the peer through the store
// (Escape declines, Return accepts while a file is ticked). Only the offers
// on screen are built, however many the sender lists.
SheetPopup {
    id: sheet


    readonly property IncomingRequest request: store.transfers.incomingRequest
    readonly property appStrings strings: store.window.strings
    readonly property string subtitle: store.window.format(strings.wantsToSendFormat,
                                                           [request.senderAlias, String(request.fileCount)])

    title: strings.incomingTitle
    sheetWidth: 460
    escapeEnabled: true
    onEscapePressed: sheet.decline()
    returnEnabled: true
    onReturnPressed: sheet.accept()

    function decline() {
        store.transfers.respondToIncomingRequest(false);
    }
    function accept() {
        if (request.anySelected)
            store.transfers.respondToIncomingRequest(true);
    }

    Connections {
        target: sheet.request
        function onChanged() {
            if (!sheet.request.active)
                sheet.close();
        }
    }

    SheetHeader {
        icon: IconMapping.deviceSymbol(sheet.request.senderDeviceType)
        badgeSize: 44
        badgeRadius: Look.radius.badgeLarge
        title: sheet.strings.incomingTitle
        subtitle: sheet.subtitle
    }

    ListView {
        id: offerList
        objectName: "fileList"

        readonly property bool scrolls: contentHeight > height + 0.5

        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight + topMargin + bottomMargin, 240)
        model: sheet.request.offers
        reuseItems: true
        spacing: Look.space.items
        topMargin: 3
        bottomMargin: 3
        leftMargin: 3
        rightMargin: 3
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: sheet.subtitle

        ScrollBar.vertical: ScrollBar {
            policy: offerList.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        delegate: GlassListRow {
            id: row

            required property string fileId
            required property string fileName
            required property string sizeText
            required property string fileType
            required property bool selected

            objectName: "offer-" + fileId
            width: offerList.width - offerList.leftMargin - offerList.rightMargin - (offerList.scrolls ? 10 : 0)
            padding: 12
            cornerRadius: Look.radius.row

            SheetCheckBox {
                objectName: "offerBox"
                width: parent.width
                checked: row.selected
                accessibleName: row.fileName
                Accessible.description: row.sizeText
                onToggleRequested: (checked) => sheet.store.transfers.setIncomingFileSelected(row.fileId, checked)

                FileRowContent {
                    width: parent.width
                    bareSymbol: true
                    fileName: row.fileName
                    fileType: row.fileType
                    detail: row.sizeText
                }
            }
        }
    }

    footer: RowLayout {
        Layout.fillWidth: true

        SecondaryCapsuleButton {
            objectName: "declineButton"
            text: sheet.strings.decline
            onClicked: sheet.decline()
        }
        Item { Layout.fillWidth: true }
        PrimaryCapsuleButton {
            objectName: "acceptButton"
            text: sheet.strings.accept
            enabled: sheet.request.anySelected
            onClicked: sheet.accept()
        }
    }
}
