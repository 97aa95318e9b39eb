import QtQuick
import Zelvo.Ui

// A white symbol in a tinted rounded square; heads every sheet.
Item {
    id: badge
    property string icon
    property real size: 30
    property real cornerRadius: 8
    property color tintColor: Look.emerald

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        anchors.centerIn: parent
        width: badge.size
        height: badge.size
        radius: badge.cornerRadius
        color: badge.tintColor
    }
    SymbolIcon {
        anchors.centerIn: parent
        name: badge.icon
        size: 0.46 * badge.size
        color: "white"
    }
}
