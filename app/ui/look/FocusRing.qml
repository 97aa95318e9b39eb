import QtQuick
import Zelvo.Ui

// The keyboard focus mark around a control's shape.
Rectangle {
    property real cornerRadius: 0

    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Look.alpha(Look.accent, 0.7)
}
