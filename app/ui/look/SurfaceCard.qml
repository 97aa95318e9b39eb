import QtQuick
import QtQuick.Templates as T
import Zelvo.Ui

// A card: a translucent white panel (glass) or a solid one with a border and
// shadow (plain). Holds one child (usually a layout), sized to it plus
// `padding` on every side.
T.Pane {
    id: card
    property real cornerRadius: 14
    readonly property bool glass: Look.useLiquidGlass
    readonly property bool dark: Look.dark

    padding: 16
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    background: Item {
        SoftShadow {
            shapeRadius: card.cornerRadius
            blur: card.glass ? 6 : 7
            offsetY: 2
            color: card.glass ? Look.black(card.dark ? 0.22 : 0.045) : Look.black(card.dark ? 0.26 : 0.055)
        }
        Rectangle {
            anchors.fill: parent
            radius: card.cornerRadius
            color: card.glass ? Look.white(card.dark ? 0.055 : 0.92) : Look.plainBase
        }
        // Glass strokes on the edge; plain borders inside it.
        Rectangle {
            anchors.fill: parent
            anchors.margins: card.glass ? -border.width / 2 : 0
            radius: card.cornerRadius - anchors.margins
            color: "transparent"
            border.width: card.glass ? (card.dark ? 0.85 : 1.0) : 1
            border.color: card.glass ? (card.dark ? Look.white(0.085) : "white") : (card.dark ? Look.white(0.24) : "white")
        }
    }
}
