import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Every local address of the device as a full server address, each copied by
// a click, to be typed or pasted on another device.
SheetFrame {
    id: sheet

    readonly property var strings: store.strings

    sheetWidth: 390
    acceptsDrops: true
    escapeAction: function () { sheet.dismissed(); }

    SheetHeader {
        icon: "network"
        title: sheet.strings.localAddresses
    }

    GlassListRow {
        Layout.fillWidth: true
        padding: 12
        cornerRadius: 16

        ColumnLayout {
            width: parent.width
            spacing: 8

            Repeater {
                model: sheet.store.localIps

                UrlCopyPill {
                    required property string modelData
                    readonly property string address: SheetText.receiveAddress(
                        sheet.store.settings.useHttps, modelData, sheet.store.boundPort)
                    objectName: "address-" + modelData
                    Layout.fillWidth: true
                    url: address
                    tooltip: sheet.strings.copied
                    fullWidth: true
                    onCopy: sheet.store.copyText(address)
                }
            }
        }
    }

    SheetCloseRow {
        text: sheet.strings.close
        onClicked: sheet.dismissed()
    }
}
