import QtQuick
import Zelvo.Ui

// The background of every sheet: the window backdrop with glass, the detail
// background without. It fills its parent.
Item {
    anchors.fill: parent

    WindowBackdrop {
        anchors.fill: parent
        visible: Look.useLiquidGlass
        cornerRadius: 0
        isDark: Look.dark
    }
    Rectangle {
        anchors.fill: parent
        visible: !Look.useLiquidGlass
        color: Look.detailBackground
    }
}
