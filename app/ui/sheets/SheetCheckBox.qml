import QtQuick
import QtQuick.Controls
import Zelvo.Ui

// A check box tinted in the accent colour whose label is any content: the
// whole row toggles it. It shows `checked` as it is given (bind it to the
// state it stands for) and never changes it itself: a click, Space and the
// accessibility Toggle and Press actions all ask for the other state through
// `toggleRequested`, so the box follows its state however that changed.
CheckBox {
    id: box

    property string accessibleName
    default property alias label: holder.data

    signal toggleRequested(bool checked)

    padding: 0
    spacing: Look.space.controls
    leftPadding: indicator.width + spacing
    // The state comes from outside: a click keeps it and only asks for the
    // other one.
    nextCheckState: function () { return box.checkState; }
    onClicked: toggleRequested(!checked)

    indicator: Rectangle {
        x: 0
        y: (box.height - height) / 2
        width: 17
        height: 17
        radius: Look.radius.checkBox
        color: box.checked ? Look.emerald : Look.clear
        border.width: box.checked ? 0 : 1.2
        border.color: Look.secondaryText

        Text {
            anchors.centerIn: parent
            visible: box.checked
            text: "\u2713"
            textFormat: Text.PlainText
            color: Look.white(1)
            font.pixelSize: Look.type.footnote
            font.bold: true
        }
    }

    // The label lies beside the indicator; the content item only gives the
    // box its size.
    contentItem: Item {
        implicitWidth: holder.childrenRect.width
        implicitHeight: holder.childrenRect.height
    }
    Item {
        id: holder
        x: box.leftPadding
        y: box.topPadding + (box.availableHeight - height) / 2
        width: box.availableWidth
        height: childrenRect.height
    }

    Accessible.role: Accessible.CheckBox
    Accessible.name: accessibleName
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: if (enabled) toggleRequested(!checked)
    Accessible.onPressAction: if (enabled) toggleRequested(!checked)
}
