import QtQuick
import Zelvo.Ui

// A rounded rectangle's outline drawn with a dashed line (5 on, 4 off) just
// inside its edge, as around the send page's drop hint.
Canvas {
    id: outline
    property real radius: Look.radius.sheet
    property real lineWidth: 1.2
    property color color: Look.black(1)

    Accessible.ignored: true
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const inset = lineWidth / 2;
        const w = width - lineWidth;
        const h = height - lineWidth;
        if (w <= 0 || h <= 0)
            return;
        const r = Math.max(0, Math.min(radius - inset, w / 2, h / 2));
        ctx.lineWidth = lineWidth;
        ctx.strokeStyle = color;
        ctx.miterLimit = 10;
        // The pattern counts in line widths.
        ctx.setLineDash([5 / lineWidth, 4 / lineWidth]);
        ctx.beginPath();
        ctx.moveTo(inset + r, inset);
        ctx.lineTo(inset + w - r, inset);
        ctx.arcTo(inset + w, inset, inset + w, inset + r, r);
        ctx.lineTo(inset + w, inset + h - r);
        ctx.arcTo(inset + w, inset + h, inset + w - r, inset + h, r);
        ctx.lineTo(inset + r, inset + h);
        ctx.arcTo(inset, inset + h, inset, inset + h - r, r);
        ctx.lineTo(inset, inset + r);
        ctx.arcTo(inset, inset, inset + r, inset, r);
        ctx.closePath();
        ctx.stroke();
    }
}
