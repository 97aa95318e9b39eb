pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Zelvo.Ui

// A line centred on the edge of a rounded shape, painted with a gradient from
// the top-leading to the bottom-trailing corner. Where the window draws
// without shader effects (the CPU renderer) the line takes the gradient's
// middle tone.
Item {
    id: root
    property real radius: 0
    property real lineWidth: 1
    property color startColor: "white"
    property color endColor: "white"

    readonly property bool shaderEffects: GraphicsInfo.api !== GraphicsInfo.Software

    anchors.fill: parent
    anchors.margins: -lineWidth / 2

    Rectangle {
        id: ring
        anchors.fill: parent
        radius: root.radius + root.lineWidth / 2
        color: "transparent"
        border.width: root.lineWidth
        border.color: root.shaderEffects ? "white"
                                         : Qt.rgba((root.startColor.r + root.endColor.r) / 2,
                                                   (root.startColor.g + root.endColor.g) / 2,
                                                   (root.startColor.b + root.endColor.b) / 2,
                                                   (root.startColor.a + root.endColor.a) / 2)
        visible: !root.shaderEffects
    }
    ComponentSlot {
        anchors.fill: parent
        active: root.shaderEffects
        component: LinearGradient {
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
}
