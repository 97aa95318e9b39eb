import QtQuick
import QtQuick.Templates as T
import Zelvo.Ui

// The settings' switch: an emerald track when on, a white knob that slides.
T.Switch {
    id: control

    implicitWidth: 38
    implicitHeight: 22
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    // Assistive tools flip it as a click does: the owner hears `toggled`.
    Accessible.onToggleAction: if (enabled) { toggle(); toggled(); }
    Accessible.onPressAction: if (enabled) { toggle(); toggled(); }

    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        radius: height / 2
        color: control.checked ? Look.emerald : (Look.dark ? Look.white(0.16) : Look.black(0.1))
        border.width: control.checked ? 0 : 0.8
        border.color: Look.dark ? Look.white(0.12) : Look.black(0.06)
        Behavior on color {
            enabled: Look.motion
            ColorAnimation { duration: Look.duration.quick }
        }

        Rectangle {
            width: 18
            height: 18
            radius: height / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: Look.white(1)
            border.width: 0.5
            border.color: Look.black(0.08)
            Behavior on x {
                enabled: Look.motion
                NumberAnimation { duration: Look.duration.quick; easing.type: Easing.OutQuad }
            }
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: height / 2
        }
    }
    contentItem: Item {}
}
