pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Zelvo.Ui

// A blurred shadow under a rounded shape of the parent's size. Where the
// window draws without shader effects (the CPU renderer), the shadow is a
// picture painted once per look and stretched to the shape.
Item {
    id: root
    // The radius of the shape that casts the shadow.
    property real shapeRadius: 0
    property real blur: 5
    property real offsetY: 0
    property color color: Look.black(0.2)

    readonly property bool shaderEffects: GraphicsInfo.api !== GraphicsInfo.Software

    x: 0
    y: offsetY
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0

    ComponentSlot {
        anchors.fill: parent
        active: root.shaderEffects
        component: RectangularGlow {
            anchors.fill: parent
            glowRadius: root.blur
            spread: 0
            color: root.color
            cornerRadius: root.shapeRadius + root.blur
        }
    }
    BorderImage {
        id: picture
        // The shape's corner and the blur in whole pixels; the picture
        // reaches past the shape by three times the blur on each side.
        readonly property int corner: Math.max(0, Math.floor(Math.min(root.shapeRadius, root.width / 2,
                                                                      root.height / 2)))
        readonly property int spread: Math.round(root.blur)
        readonly property int edge: 3 * spread + corner
        visible: !root.shaderEffects && root.width > 0 && root.height > 0
        x: -3 * spread
        y: -3 * spread
        width: root.width + 6 * spread
        height: root.height + 6 * spread
        border.left: edge
        border.right: edge
        border.top: edge
        border.bottom: edge
        // Painted once per look (shape, blur and colour) and shared.
        source: visible ? "image://zelvo-shadow/" + corner + "/" + spread + "/"
                          + String(root.color).replace("#", "") : ""
    }
}
