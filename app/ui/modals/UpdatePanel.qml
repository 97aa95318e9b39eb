import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// One panel of the update modal: the one whose phase is the manager's is
// shown, the others are not. It reads the manager and calls its operations.
ColumnLayout {
    required property UpdateManager updateManager
    property int forPhase: UpdateManager.Idle
    property int current: UpdateManager.Idle
    property string title
    // The button that takes the keyboard when the panel comes (Return runs
    // it); without one the close button takes it.
    property Item mainAction: null
    readonly property bool dark: Look.dark
    // Green for text and icons, a deeper green on tinted chips, the tint itself.
    readonly property color greenText: dark ? Look.emeraldSoftDark : Look.emerald
    readonly property color deepGreen: dark ? Look.emeraldSoftDark : Look.emeraldDeep
    readonly property color emeraldTint: Look.alpha(Look.emerald, dark ? 0.24 : 0.14)

    Layout.fillWidth: true
    spacing: Look.space.section
    visible: current === forPhase
    opacity: visible ? 1 : 0
    Behavior on opacity {
        enabled: Look.motion
        NumberAnimation { duration: Look.duration.panelSwap }
    }
}
