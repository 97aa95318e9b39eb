import QtQuick
import Zelvo.Ui

// The heading of a settings card.
Text {
    textFormat: Text.PlainText
    font.pixelSize: 17
    font.bold: true
    color: Look.primaryText
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
