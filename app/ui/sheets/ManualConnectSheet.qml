import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Reaches a peer that discovery did not find, by its address. The store reads
// the address forms and probes the peer; the sheet only trims the text.
SheetPopup {
    id: sheet


    readonly property appStrings strings: store.window.strings
    property alias address: addressField.text
    readonly property string trimmedAddress: SheetText.trimmed(address)

    title: strings.manualConnect
    sheetWidth: 390
    acceptsDrops: true
    escapeEnabled: true
    onEscapePressed: sheet.dismissed()
    returnEnabled: true
    onReturnPressed: sheet.submit()

    function submit() {
        if (trimmedAddress.length === 0)
            return;
        store.peers.probeManualAddress(trimmedAddress);
        dismissed();
    }

    SheetHeader {
        icon: "number"
        title: sheet.strings.manualConnect
    }

    GlassListRow {
        Layout.fillWidth: true
        focus: true
        padding: 14
        cornerRadius: Look.radius.group

        GlassTextField {
            id: addressField
            objectName: "addressField"
            width: parent.width
            cornerRadius: Look.radius.field
            focus: true
            placeholderText: sheet.strings.manualConnectHint
            Accessible.name: sheet.strings.manualConnect
            Accessible.description: sheet.strings.manualConnectHint
        }
    }

    footer: RowLayout {
        Layout.fillWidth: true

        SecondaryCapsuleButton {
            objectName: "cancelButton"
            text: sheet.strings.cancel
            onClicked: sheet.dismissed()
        }
        Item { Layout.fillWidth: true }
        PrimaryCapsuleButton {
            objectName: "connectButton"
            text: sheet.strings.connect
            enabled: sheet.trimmedAddress.length > 0
            onClicked: sheet.submit()
        }
    }
}
