pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Every local address of the device as a full server address, each copied by
// a click, to be typed or pasted on another device. A device has a handful
// of addresses, so the pills are a plain column.
SheetPopup {
    id: sheet


    readonly property appStrings strings: store.window.strings

    title: strings.localAddresses
    sheetWidth: 390
    acceptsDrops: true
    escapeEnabled: true
    onEscapePressed: sheet.dismissed()

    SheetHeader {
        icon: "network"
        title: sheet.strings.localAddresses
    }

    GlassListRow {
        Layout.fillWidth: true
        padding: 12
        cornerRadius: Look.radius.group

        ColumnLayout {
            width: parent.width
            spacing: Look.space.items

            Repeater {
                model: sheet.store.network.localIps

                UrlCopyPill {
                    required property string modelData
                    // Follows the bound port and the HTTPS setting too.
                    readonly property string address: sheet.store.network.receiveUrl.length >= 0
                        ? sheet.store.network.receiveAddress(modelData) : ""
                    objectName: "address-" + modelData
                    Layout.fillWidth: true
                    url: address
                    tooltip: sheet.strings.copied
                    fullWidth: true
                    onCopy: sheet.store.window.copyText(address)
                }
            }
        }
    }

    footer: SheetCloseRow {
        text: sheet.strings.close
        onClicked: sheet.dismissed()
    }
}
