import QtQuick
import Zelvo.Ui

// The mirror-glass surface under pills, the picker's track and the secondary
// capsule. It fills its parent; `radius` defaults to a capsule. The owner
// feeds `hovered` from its own pointer tracking; only an interactive surface
// shows it.
Item {
    id: root
    property real radius: height / 2
    // A fully transparent tint means no tint.
    property color tint: "transparent"
    property bool interactive: false
    property bool hovered: false

    readonly property bool active: interactive && hovered
    readonly property bool glass: Look.useLiquidGlass
    readonly property bool dark: Look.dark
    readonly property bool hasTint: tint.a > 0

    anchors.fill: parent

    SoftShadow {
        visible: !root.glass
        shapeRadius: root.radius
        blur: root.active ? 7 : 5
        offsetY: 1.5
        color: root.dark ? Look.black(0.26) : Look.black(0.055)
    }
    MaterialFill {
        anchors.fill: parent
        radius: root.radius
        visible: root.glass
    }
    // Wash or tint (material), base fill (plain).
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: root.glass ? (root.hasTint ? Look.alpha(root.tint, 0.65) : Look.white(root.dark ? 0.04 : 0.65))
                          : Look.plainBase
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        visible: !root.glass && root.hasTint
        color: root.tint
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        opacity: root.active ? 1 : 0
        color: root.glass ? Look.white(root.dark ? 0.06 : 0.22) : (root.dark ? Look.white(0.06) : Look.alpha(Look.emerald, 0.05))
        Behavior on opacity {
            enabled: !root.glass && root.interactive && Look.motion
            NumberAnimation { duration: 140; easing.type: Easing.OutQuad }
        }
    }
    GradientHairline {
        visible: root.glass
        radius: root.radius
        lineWidth: 1
        startColor: Look.white(root.dark ? 0.2 : 0.42)
        endColor: Look.white(root.dark ? 0.05 : 0.12)
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        visible: !root.glass
        color: "transparent"
        border.width: 1
        border.color: root.active ? Look.alpha(Look.emerald, root.dark ? 0.48 : 0.36) : (root.dark ? Look.white(0.24) : "white")
    }
}
