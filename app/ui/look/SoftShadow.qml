pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Zelvo.Ui

// A blurred shadow under a rounded shape of the parent's size. Where the
// window draws without shader effects (the CPU renderer), the same shadow is
// painted once into a picture.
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
    ComponentSlot {
        // The picture reaches past the shape by three times the blur on each side.
        x: -3 * root.blur
        y: -3 * root.blur
        width: root.width + 6 * root.blur
        height: root.height + 6 * root.blur
        active: !root.shaderEffects && root.width > 0 && root.height > 0
        component: Canvas {
            // Painted once per size and colour: rings that fade outwards, a
            // blur's look without a blur's cost.
            anchors.fill: parent
            renderStrategy: Canvas.Immediate
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            readonly property var look: [root.color, root.shapeRadius, root.blur]
            onLookChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                const steps = Math.max(1, Math.min(8, Math.round(root.blur)));
                const c = root.color;
                for (let i = steps; i >= 1; --i) {
                    const grow = root.blur * i / steps;
                    const fade = 1 - (i - 1) / steps;
                    ctx.fillStyle = Qt.rgba(c.r, c.g, c.b, c.a * fade * fade * 2 / steps);
                    const r = Math.min(root.shapeRadius, root.width / 2, root.height / 2) + grow;
                    ctx.beginPath();
                    ctx.roundedRect(3 * root.blur - grow, 3 * root.blur - grow,
                                    root.width + 2 * grow, root.height + 2 * grow, r, r);
                    ctx.fill();
                }
            }
        }
    }
}
