import QtQuick
import QtQuick.Controls
import Zelvo.Ui

// A checkbox tinted in the accent colour whose label is any content: the
// whole row toggles it.
CheckBox {
    id: box

    property string accessibleName
    default property alias label: holder.data

    padding: 0
    spacing: 10
    leftPadding: indicator.width + spacing

    indicator: Rectangle {
        x: 0
        y: (box.height - height) / 2
        width: 17
        height: 17
        radius: 4.5
        color: box.checked ? Look.emerald : "transparent"
        border.width: box.checked ? 0 : 1.2
        border.color: Look.secondaryText

        Text {
            anchors.centerIn: parent
            visible: box.checked
            text: "\u2713"
            color: "white"
            font.pixelSize: 13
            font.bold: true
        }
    }

    contentItem: Item {
        id: holder
        implicitHeight: childrenRect.height
        implicitWidth: childrenRect.width
    }

    Accessible.role: Accessible.CheckBox
    Accessible.name: accessibleName
}
