import QtQuick
import Zelvo.Ui

// A slim progress bar in the accent colour: a share of the track, or, while
// nothing can be measured yet, a segment that sweeps across it.
Item {
    id: bar

    property real value: 0
    property bool indeterminate: false
    property color color: Look.emerald
    // What the bar measures, for assistive tools (the sheet's status line).
    property string name

    implicitHeight: 6
    Accessible.role: Accessible.ProgressBar
    Accessible.name: name

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Look.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.08)
        clip: true

        Rectangle {
            visible: !bar.indeterminate
            width: parent.width * Math.max(0, Math.min(1, bar.value))
            height: parent.height
            radius: height / 2
            color: bar.color
        }
        Rectangle {
            id: sweep
            visible: bar.indeterminate
            width: parent.width * 0.3
            height: parent.height
            radius: height / 2
            color: bar.color

            NumberAnimation on x {
                running: bar.indeterminate && bar.visible && Look.animations && !Look.reduceMotion
                from: -sweep.width
                to: bar.width
                duration: 1200
                loops: Animation.Infinite
            }
        }
    }
}
