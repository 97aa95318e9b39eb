import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Zelvo.Ui

// The capsule for main actions: emerald glass (material look) or a solid
// emerald capsule with a soft green shadow (plain look).
T.Button {
    id: control
    property bool compact: false
    // Stretch across the container (in a layout; elsewhere set the width).
    property bool fullWidth: false

    readonly property bool glass: Look.useLiquidGlass
    readonly property bool dark: Look.dark

    Layout.fillWidth: fullWidth
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    leftPadding: compact ? 15 : 20
    rightPadding: leftPadding
    topPadding: compact ? 7.5 : 9.5
    bottomPadding: topPadding
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font.pixelSize: compact ? 13 : 14
    font.weight: Font.DemiBold
    opacity: LookRules.stateOpacity(enabled)

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    // Space presses a focused button; Return and Enter are left to the sheet
    // or page around it, whose default action they run.

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.glass && !control.dark ? Look.emeraldDeep : "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Item {
        readonly property real radius: height / 2

        SoftShadow {
            visible: !control.glass
            shapeRadius: parent.radius
            blur: control.hovered ? 7 : 5
            offsetY: 1.5
            color: Qt.rgba(36 / 255, 188 / 255, 100 / 255, control.hovered ? 0.26 : 0.16)
        }
        MaterialFill {
            anchors.fill: parent
            radius: parent.radius
            visible: control.glass
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.glass ? Look.alpha(Look.emerald, control.dark ? 0.34 : 0.2) : Look.rgb(36, 188, 100)
            border.width: 0.9
            border.color: control.glass ? Look.white(control.dark ? 0.24 : 0.55) : Look.white(0.45)
        }
        BrightnessShift {
            radius: parent.radius
            amount: LookRules.primaryBrightness(control.glass, control.down, control.hovered)
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: parent.radius
        }
    }
}
