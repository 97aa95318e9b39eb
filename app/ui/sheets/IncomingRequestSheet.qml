import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Asks whether to take an incoming transfer and which of its files. The ticks
// live in the store's request; every way out of the sheet answers the peer
// through the store (Escape declines).
SheetFrame {
    id: sheet

    readonly property var request: store.incomingRequest
    readonly property var strings: store.strings
    readonly property var files: request ? request.files : []
    readonly property bool anySelected: files.some((f) => f.selected)

    sheetWidth: 460
    escapeAction: function () { sheet.decline(); }
    returnAction: function () { sheet.accept(); }

    function decline() {
        store.respondToIncomingRequest(false);
    }
    function accept() {
        if (anySelected)
            store.respondToIncomingRequest(true);
    }

    onRequestChanged: if (!request) close()

    SheetHeader {
        icon: IconMapping.deviceSymbol(sheet.request ? sheet.request.senderDeviceType : null)
        badgeSize: 44
        badgeRadius: 13
        title: sheet.strings.incomingTitle
        subtitle: sheet.request ? sheet.store.format(sheet.strings.wantsToSendFormat,
                                                     [sheet.request.senderAlias, sheet.files.length])
                                : ""
    }

    SheetList {
        objectName: "fileList"
        maxHeight: 240

        Repeater {
            model: sheet.files

            GlassListRow {
                id: row
                required property var modelData
                Layout.fillWidth: true
                padding: 12
                cornerRadius: 14

                SheetCheckBox {
                    objectName: "offer-" + row.modelData.fileId
                    width: parent.width
                    checked: row.modelData.selected
                    accessibleName: row.modelData.fileName
                    onToggled: sheet.store.setIncomingFileSelected(row.modelData.fileId, checked)

                    RowLayout {
                        width: parent.width
                        spacing: 10

                        SymbolIcon {
                            Layout.preferredWidth: 24
                            name: IconMapping.fileSymbol(row.modelData.fileType)
                            size: 16
                            color: Look.dark ? Look.emeraldSoftDark : Look.emerald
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
                                text: SheetText.bytes(row.modelData.size)
                                font.pixelSize: 12
                                color: Look.secondaryText
                            }
                        }
                    }
                }
            }
        }
    }

    RowLayout {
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
            enabled: sheet.anySelected
            onClicked: sheet.accept()
        }
    }
}
