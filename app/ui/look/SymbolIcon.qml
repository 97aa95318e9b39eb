import QtQuick
import Zelvo.Ui

// A symbol by its name (the keys of IconMapping), drawn from the symbol font.
Text {
    property string name
    property real size: 13

    text: IconMapping.glyph(name)
    textFormat: Text.PlainText
    font.family: Look.symbolFont
    font.pixelSize: Math.max(1, Math.round(size))
    color: Look.primaryText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
