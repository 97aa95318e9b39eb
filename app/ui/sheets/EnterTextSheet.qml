import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Turns a typed or pasted text into a text item of the send selection. Return
// starts a new line; only the Add button adds.
SheetPopup {
    id: sheet


    readonly property appStrings strings: store.window.strings
    property alias text: editor.text
    readonly property bool hasText: SheetText.trimmed(text).length > 0

    title: strings.enterMessageTitle
    sheetWidth: 430
    acceptsDrops: true
    escapeEnabled: true
    onEscapePressed: sheet.dismissed()

    function add() {
        if (!hasText)
            return;
        // The store trims the text itself; it gets it as typed.
        store.selection.addTextToSelection(text);
        dismissed();
    }

    SheetHeader {
        icon: "text.alignleft"
        title: sheet.strings.enterMessageTitle
    }

    GlassListRow {
        Layout.fillWidth: true
        focus: true
        padding: 10
        cornerRadius: Look.radius.group

        ScrollView {
            focus: true
            width: parent.width
            height: 150
            implicitHeight: 150

            TextArea {
                id: editor
                objectName: "editor"
                focus: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: Look.type.body
                color: Look.primaryText
                selectByMouse: true
                background: null
                Accessible.name: sheet.strings.enterMessageTitle
            }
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
            objectName: "addButton"
            text: sheet.strings.add
            enabled: sheet.hasText
            onClicked: sheet.add()
        }
    }
}
