import QtQuick
import Zelvo.Ui

// The backdrop behind the window's content with glass on. No blur of the
// desktop reaches a window here, so the material stands as an opaque tone:
// a dark heads-up tone, or a light under-window tone with the pale veil over it.
Item {
    id: root
    property real cornerRadius: 0
    property bool isDark: Look.dark
    // The tone both layers make together.
    readonly property color tone: isDark ? Look.rgb(30, 30, 32)
                                         : Qt.rgba((0.92 * 249 + 0.08 * 228) / 255, (0.92 * 250 + 0.08 * 230) / 255,
                                                   (0.92 * 252 + 0.08 * 234) / 255, 1)

    Rectangle {
        anchors.fill: parent
        radius: Math.max(root.cornerRadius, 0)
        color: root.isDark ? Look.rgb(30, 30, 32) : Look.rgb(228, 230, 234)
    }
    Rectangle {
        anchors.fill: parent
        radius: Math.max(root.cornerRadius, 0)
        visible: !root.isDark
        color: Qt.rgba(249 / 255, 250 / 255, 252 / 255, 0.92)
    }
}
