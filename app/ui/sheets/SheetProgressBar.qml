pragma ComponentBehavior: Bound
import QtQuick
import Zelvo.Ui

// A slim progress bar in the accent colour: a share of the track, or, while
// nothing can be measured yet, a segment that sweeps across it. With motion
// off a still segment would read as an amount done, so waiting then shows as
// an even row of short dashes over the whole track: busy, with no share.
Item {
    id: bar

    property real value: 0
    property bool indeterminate: false
    property color color: Look.emerald
    // What the bar measures, for assistive tools (the sheet's status line).
    property string name

    // The sweep runs only where it is seen and motion is wanted.
    readonly property bool sweeping: indeterminate && visible && Look.loopsRun

    implicitHeight: 6
    Accessible.role: Accessible.ProgressBar
    Accessible.name: name

    Rectangle {
        id: track
        anchors.fill: parent
        radius: height / 2
        color: Look.dark ? Look.white(0.1) : Look.black(0.08)
        clip: true

        Rectangle {
            objectName: "fill"
            visible: !bar.indeterminate
            width: parent.width * Math.max(0, Math.min(1, bar.value))
            height: parent.height
            radius: height / 2
            color: bar.color
        }
        Rectangle {
            id: sweep
            objectName: "sweep"
            visible: bar.indeterminate && Look.motion
            width: parent.width * 0.3
            height: parent.height
            radius: height / 2
            color: bar.color

            NumberAnimation on x {
                running: bar.sweeping
                from: -sweep.width
                to: bar.width
                duration: Look.duration.progressSweep
                loops: Animation.Infinite
            }
        }
        // Waiting without motion: dashes spread evenly over the whole track.
        Item {
            objectName: "waitingDashes"
            visible: bar.indeterminate && !Look.motion
            anchors.fill: parent
            Repeater {
                model: parent.visible ? Math.max(0, Math.ceil(track.width / 10)) : 0
                Rectangle {
                    required property int index
                    x: index * 10
                    width: 5
                    height: track.height
                    radius: height / 2
                    color: Look.alpha(bar.color, 0.55)
                }
            }
        }
    }
}
