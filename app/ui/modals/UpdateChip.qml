import QtQuick
import Zelvo.Ui

// A short text on a glass capsule that does not react to the pointer.
Item {
    id: chip
    property alias text: label.text
    property int weight: Font.Normal
    property color textColor: Look.primaryText
    property real sidePadding: 8
    property color tint: Look.clear

    implicitWidth: label.implicitWidth + 2 * sidePadding
    implicitHeight: label.implicitHeight + 7
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    MirrorGlass {
        radius: height / 2
        tint: chip.tint
        interactive: false
    }
    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        font.pixelSize: Look.type.caption
        font.weight: chip.weight
        color: chip.textColor
        Accessible.ignored: true
    }
}
