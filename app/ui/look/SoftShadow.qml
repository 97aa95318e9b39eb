import QtQuick
import Qt5Compat.GraphicalEffects

// A blurred shadow under a rounded shape of the parent's size.
RectangularGlow {
    // The radius of the shape that casts the shadow.
    property real shapeRadius: 0
    property real blur: 5
    property real offsetY: 0

    x: 0
    y: offsetY
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    glowRadius: blur
    spread: 0
    cornerRadius: shapeRadius + blur
}
