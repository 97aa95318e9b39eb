import QtQuick
import Zelvo.Ui

// A small turning arc for work of unknown length, in the secondary text
// colour so that it reads on light and dark sheets alike. Still when the
// application's or the desktop's motion setting says so.
Item {
    id: spinner

    property real size: 16
    property color color: Look.secondaryText
    property bool running: visible
    // What assistive tools say (the thing being waited for).
    property string name

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation
    Accessible.name: name

    Canvas {
        id: arc
        anchors.fill: parent
        antialiasing: true
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const line = Math.max(1.5, spinner.size / 8);
            ctx.lineWidth = line;
            ctx.lineCap = "round";
            ctx.strokeStyle = spinner.color;
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, (Math.min(width, height) - line) / 2, 0, Math.PI * 1.5);
            ctx.stroke();
        }
        Connections {
            target: spinner
            function onColorChanged() { arc.requestPaint(); }
            function onSizeChanged() { arc.requestPaint(); }
        }

        RotationAnimator on rotation {
            running: spinner.running && Look.motion
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }
}
