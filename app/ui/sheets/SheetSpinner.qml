import QtQuick
import Zelvo.Ui

// A small turning arc for work of unknown length, in the secondary text
// colour so that it reads on light and dark sheets alike. Still when the
// application's or the desktop's motion setting says so, and while it is not
// seen (hidden, or its window is).
Item {
    id: spinner

    property real size: 16
    property color color: Look.secondaryText
    property bool running: true
    // Turning now: only while seen and while motion is wanted.
    readonly property bool turning: running && visible && Look.loopsRun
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

        // The arc steps round instead of turning every frame: twenty steps a
        // second read as turning and keep a busy sheet cheap to draw.
        Timer {
            interval: 50
            repeat: true
            running: spinner.turning
            onTriggered: arc.rotation = (arc.rotation + 20) % 360
        }
    }
}
