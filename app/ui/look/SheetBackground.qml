import QtQuick
import Zelvo.Ui

// The background of every sheet: the window backdrop with glass, the detail
// background without. It fills its parent; the sheet's window gives the
// corner radius (0 inside a window that rounds its own corners).
Item {
    property real cornerRadius: 0

    anchors.fill: parent

    WindowBackdrop {
        anchors.fill: parent
        visible: Look.useLiquidGlass
        cornerRadius: parent.cornerRadius
        isDark: Look.dark
    }
    Rectangle {
        anchors.fill: parent
        visible: !Look.useLiquidGlass
        radius: parent.cornerRadius
        color: Look.detailBackground
    }
}
