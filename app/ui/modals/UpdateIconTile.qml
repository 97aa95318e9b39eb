import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// The tile stands in the middle of the panel; what it holds, in the
// middle of the tile.
Item {
    default property alias content: tile.data
    property alias color: tile.color
    property alias gradient: tile.gradient

    Layout.fillWidth: true
    implicitHeight: 58

    Rectangle {
        id: tile
        anchors.horizontalCenter: parent.horizontalCenter
        width: 58
        height: 58
        radius: Look.radius.group
    }
}
