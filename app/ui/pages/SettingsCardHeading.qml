import QtQuick
import Zelvo.Ui

// The heading of a settings card.
Text {
    textFormat: Text.PlainText
    font.pixelSize: Look.type.title3
    font.bold: true
    color: Look.primaryText
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
