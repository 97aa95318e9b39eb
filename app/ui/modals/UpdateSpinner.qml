import QtQuick
import Zelvo.Ui

// An indeterminate activity indicator: twelve spokes fading round.
Canvas {
    id: spinner
    property color color: Look.secondaryText
    implicitWidth: 22
    implicitHeight: 22
    Accessible.role: Accessible.Animation
    Accessible.name: "In progress"
    onColorChanged: requestPaint()

    onPaint: {
        const context = getContext("2d");
        context.reset();
        context.translate(width / 2, height / 2);
        context.lineWidth = 2.2;
        context.lineCap = "round";
        context.strokeStyle = spinner.color;
        for (let spoke = 0; spoke < 12; ++spoke) {
            context.globalAlpha = 0.2 + 0.8 * ((12 - spoke) % 12) / 12;
            context.beginPath();
            context.moveTo(0, -height / 2 + 1.1);
            context.lineTo(0, -height / 2 + height * 0.28 - 1.1);
            context.stroke();
            context.rotate(Math.PI / 6);
        }
    }
    RotationAnimator on rotation {
        running: spinner.visible && Look.loopsRun
        from: 0
        to: 360
        duration: Look.duration.spinnerTurn
        loops: Animation.Infinite
    }
}
