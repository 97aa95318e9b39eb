import QtQuick
import QtQuick.Templates as T
import Zelvo.Ui

// A button without platform chrome: the caller gives its label and surface.
// Its text is what assistive tools say; Return and Enter press it.
T.AbstractButton {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (control.enabled) control.clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    FocusRing {
        visible: control.visualFocus
        cornerRadius: Math.min(height / 2, Look.radius.panel)
    }
}
