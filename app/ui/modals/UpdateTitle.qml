import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// A panel's title, in the middle of the panel.
Text {
    textFormat: Text.PlainText
    Layout.fillWidth: true
    font.pixelSize: Look.type.title2
    font.bold: true
    color: Look.primaryText
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
