import QtQuick
import QtQuick.Window
import QtTest
import Zelvo.Ui

// The look's effects on either renderer: blur, gradient lines and glows with
// shader effects, and their plain forms (the backdrop's tone, a line of the
// gradient's middle tone, a painted glow) on the processor's renderer.
TestCase {
    id: testCase
    name: "EffectForms"
    width: 300
    height: 200
    visible: true
    when: windowShown

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: "#eef0f3"
    }
    Component {
        id: surfaceComponent
        Item {
            width: 160
            height: 60
            property alias fill: fill
            property alias line: line
            property alias shadow: shadow
            SoftShadow { id: shadow; shapeRadius: 30; blur: 8; offsetY: 2; color: Qt.rgba(0, 0, 0, 0.2) }
            MaterialFill { id: fill; anchors.fill: parent; radius: 30 }
            GradientHairline { id: line; radius: 30; startColor: Qt.rgba(1, 1, 1, 0.8); endColor: Qt.rgba(1, 1, 1, 0.2) }
        }
    }

    function init() {
        Look.backdropItem = backdrop;
        Look.backdropTone = backdrop.color;
    }
    function cleanup() {
        Look.backdropItem = null;
    }

    // The visible children of `item` that are Rectangles or slots holding an
    // effect, by kind.
    function shown(item, kind) {
        const found = [];
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i];
            if (!child.visible)
                continue;
            if (kind === "slot" && child instanceof ComponentSlot && child.active)
                found.push(child);
            if (kind === "picture" && child instanceof BorderImage)
                found.push(child);
            if (kind === "rectangle" && child instanceof Rectangle)
                found.push(child);
        }
        return found;
    }

    function test_eachEffectHasTheFormItsRendererDraws() {
        const surface = createTemporaryObject(surfaceComponent, testCase);
        const effects = surface.GraphicsInfo.api !== GraphicsInfo.Software;
        // The shadow: a glow effect, or a painted picture stretched to the
        // shape, reaching three blurs past it.
        const glows = shown(surface.shadow, "slot");
        const pictures = shown(surface.shadow, "picture");
        compare(glows.length, effects ? 1 : 0);
        compare(pictures.length, effects ? 0 : 1);
        if (effects) {
            verify(glows[0].item, "the glow was made");
            compare(glows[0].item.width, 160);
        } else {
            compare(pictures[0].status, Image.Ready);
            compare(Qt.rect(pictures[0].x, pictures[0].y, pictures[0].width, pictures[0].height),
                    Qt.rect(-24, -24, 208, 108));
            // Corner radius 30 and 24 of blur on each side: the picture's
            // corners are those of the shadow, its middle stretches.
            compare(pictures[0].border.left, 54);
            compare(pictures[0].sourceSize, Qt.size(109, 109));
        }
        // The material: the blurred backdrop, or its tone under the veil.
        const tones = shown(surface.fill, "rectangle").filter((r) => Qt.colorEqual(r.color, backdrop.color));
        compare(tones.length, effects ? 0 : 1);
        // The line: a gradient effect, or a ring of the middle tone.
        const rings = shown(surface.line, "rectangle");
        compare(rings.length, effects ? 0 : 1);
        if (!effects) {
            verify(Qt.colorEqual(rings[0].border.color, Qt.rgba(1, 1, 1, 0.5)), String(rings[0].border.color));
        }
        const lineSlots = shown(surface.line, "slot");
        compare(lineSlots.length, effects ? 1 : 0);
        if (effects)
            verify(lineSlots[0].item, "the gradient line was made");
    }
}
