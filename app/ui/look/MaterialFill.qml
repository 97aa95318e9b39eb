pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Zelvo.Ui

// The ultra-thin material: what lies behind (Look.backdropItem) blurred and
// thinly veiled. Without a backdrop item only the veil is drawn.
Item {
    id: root
    property real radius: 0
    readonly property bool shaderEffects: GraphicsInfo.api !== GraphicsInfo.Software

    Item {
        id: blurred
        anchors.fill: parent
        visible: root.shaderEffects && Look.backdropItem !== null && root.width > 0 && root.height > 0
        layer.enabled: visible
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: blurred.width
                height: blurred.height
                radius: root.radius
            }
        }

        ShaderEffectSource {
            id: behind
            anchors.fill: parent
            visible: false
            live: true
            sourceItem: blurred.visible ? Look.backdropItem : null
            // Re-read when the surface moves or resizes.
            sourceRect: {
                void (root.x + root.y + root.width + root.height);
                if (!sourceItem)
                    return Qt.rect(0, 0, 0, 0);
                const p = root.mapToItem(sourceItem, 0, 0);
                return Qt.rect(p.x, p.y, root.width, root.height);
            }
        }
        FastBlur {
            anchors.fill: parent
            source: behind
            radius: 32
        }
    }
    // Without shader effects: the backdrop's tone, as the blur of an even
    // backdrop would show it.
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        visible: !root.shaderEffects && Look.backdropItem !== null
        color: Look.backdropTone
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Look.dark ? Qt.rgba(0.16, 0.16, 0.17, 0.45) : Qt.rgba(0.96, 0.96, 0.97, 0.45)
    }
}
