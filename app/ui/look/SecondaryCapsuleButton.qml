import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Zelvo.Ui

// The capsule for cancel and other secondary actions, on mirror glass.
T.Button {
    id: control
    property bool compact: false
    property bool fullWidth: false

    readonly property bool glass: Look.useLiquidGlass

    Layout.fillWidth: fullWidth
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    leftPadding: compact ? 13 : 17
    rightPadding: leftPadding
    topPadding: compact ? 7 : 9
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
        color: Look.primaryText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Item {
        MirrorGlass {
            // With glass a disabled capsule's surface no longer reacts.
            interactive: control.glass ? control.enabled : true
            hovered: control.hovered
        }
        BrightnessShift {
            radius: height / 2
            amount: LookRules.secondaryBrightness(control.glass, control.down, control.hovered)
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: height / 2
        }
    }
}
