import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Asks for the receiver's PIN after a send was refused for the want of one,
// and starts the same send again with the PIN exactly as typed. Return sends
// (while a PIN is typed), wherever the focus is; Escape drops the prompt.
SheetPopup {
    id: sheet


    readonly property PinPrompt prompt: store.peers.pinPrompt
    readonly property appStrings strings: store.window.strings
    property alias pin: pinField.text

    title: strings.enterPinTitle
    sheetWidth: 370
    escapeEnabled: true
    onEscapePressed: sheet.cancel()
    returnEnabled: true
    onReturnPressed: sheet.send()

    function cancel() {
        store.peers.clearPinPrompt();
    }
    function send() {
        if (pin.length === 0 || !prompt.active)
            return;
        // The PIN goes out untouched: spaces are part of it.
        store.transfers.sendToDevice(prompt.device, pin);
    }

    Connections {
        target: sheet.prompt
        function onChanged() {
            if (!sheet.prompt.active)
                sheet.close();
        }
    }

    SheetHeader {
        icon: "lock.fill"
        title: sheet.strings.enterPinTitle
    }

    GlassListRow {
        Layout.fillWidth: true
        focus: true
        padding: 14
        cornerRadius: Look.radius.group

        ColumnLayout {
            width: parent.width
            spacing: Look.space.items

            Text {
                objectName: "retryLine"
                Layout.fillWidth: true
                visible: sheet.prompt.invalidPreviousPin
                text: sheet.strings.invalidPinRetry
                textFormat: Text.PlainText
                font.pixelSize: Look.type.footnote
                font.weight: Font.Medium
                color: Look.red
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            GlassTextField {
                id: pinField
                objectName: "pinField"
                Layout.fillWidth: true
                cornerRadius: Look.radius.field
                focus: true
                echoMode: TextInput.Password
                placeholderText: sheet.strings.pinPlaceholder
                Accessible.name: sheet.strings.pinPlaceholder
            }
        }
    }

    footer: RowLayout {
        Layout.fillWidth: true

        SecondaryCapsuleButton {
            objectName: "cancelButton"
            text: sheet.strings.cancel
            onClicked: sheet.cancel()
        }
        Item { Layout.fillWidth: true }
        PrimaryCapsuleButton {
            objectName: "sendButton"
            text: sheet.strings.send
            enabled: sheet.pin.length > 0
            onClicked: sheet.send()
        }
    }
}
