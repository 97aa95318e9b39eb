import QtQuick
import QtQuick.Templates as T
import Zelvo.Ui

// A tile or row that is itself a button: its label at rest on `baseFill`, a
// faint wash while hovered, a stronger one while pressed. One look whatever
// the glass switch says. Give it a `contentItem` (and paddings) of your own.
T.Button {
    id: control
    property real cornerRadius: 10
    property color baseFill: "transparent"

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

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
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: control.cornerRadius
        color: LookRules.tactileFill(Look.dark, control.down, control.hovered, control.baseFill)
        // Only hover eases; a press shows at once.
        Behavior on color {
            enabled: Look.motion && !control.down
            ColorAnimation { duration: 120; easing.type: Easing.OutQuad }
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: control.cornerRadius
        }
    }
}
