import QtQuick
import Zelvo.Ui

Text {
    text: "•"
    textFormat: Text.PlainText
    font.pixelSize: Look.type.caption  // 12.5 points, whole pixels only
    color: Look.secondaryText
    opacity: 0.5
    Accessible.ignored: true
}
