import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Asks for the receiver's PIN after a send was refused for the want of one,
// and starts the same send again with the PIN exactly as typed.
SheetFrame {
    id: sheet

    readonly property var prompt: store.pinPrompt
    readonly property var strings: store.strings
    property alias pin: pinField.text

    sheetWidth: 370
    escapeAction: function () { sheet.cancel(); }
    returnAction: function () { sheet.send(); }

    function cancel() {
        store.pinPrompt = null;
    }
    function send() {
        if (pin.length === 0 || !prompt)
            return;
        // The PIN goes out untouched: spaces are part of it.
        store.sendToDevice(prompt.device, pin);
    }

    onPromptChanged: if (!prompt) close()

    SheetHeader {
        icon: "lock.fill"
        title: sheet.strings.enterPinTitle
    }

    GlassListRow {
        Layout.fillWidth: true
        focus: true
        padding: 14
        cornerRadius: 16

        ColumnLayout {
            width: parent.width
            spacing: 8

            Text {
                objectName: "retryLine"
                Layout.fillWidth: true
                visible: sheet.prompt ? sheet.prompt.invalidPreviousPin === true : false
                text: sheet.strings.invalidPinRetry
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Look.red
                wrapMode: Text.Wrap
            }
            GlassTextField {
                id: pinField
                objectName: "pinField"
                Layout.fillWidth: true
                cornerRadius: 10
                focus: true
                echoMode: TextInput.Password
                placeholderText: sheet.strings.pinPlaceholder
                Accessible.name: sheet.strings.pinPlaceholder
                Keys.onReturnPressed: (event) => { sheet.send(); event.accepted = true; }
                Keys.onEnterPressed: (event) => { sheet.send(); event.accepted = true; }
            }
        }
    }

    RowLayout {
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
