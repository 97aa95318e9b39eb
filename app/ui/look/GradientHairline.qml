import QtQuick
import Qt5Compat.GraphicalEffects

// A line centred on the edge of a rounded shape, painted with a gradient from
// the top-leading to the bottom-trailing corner.
Item {
    id: root
    property real radius: 0
    property real lineWidth: 1
    property color startColor: "white"
    property color endColor: "white"

    anchors.fill: parent
    anchors.margins: -lineWidth / 2

    Rectangle {
        id: ring
        anchors.fill: parent
        radius: root.radius + root.lineWidth / 2
        color: "transparent"
        border.width: root.lineWidth
        border.color: "white"
        visible: false
    }
    LinearGradient {
        anchors.fill: parent
        source: ring
        start: Qt.point(0, 0)
        end: Qt.point(width, height)
        gradient: Gradient {
            GradientStop { position: 0; color: root.startColor }
            GradientStop { position: 1; color: root.endColor }
        }
    }
}
