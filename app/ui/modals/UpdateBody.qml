import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// A body line stands in the middle of the panel, and so do the lines it
// wraps into.
Text {
    textFormat: Text.PlainText
    Layout.fillWidth: true
    font.pixelSize: Look.type.footnote
    color: Look.secondaryText
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignHCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
