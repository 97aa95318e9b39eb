import QtQuick
import Zelvo.Ui

// A symbol and a text side by side, as the label of a capsule button. The
// button hands in its font and the colour its own text would have.
Item {
    id: label
    property string symbol
    property string text
    property font font
    property color color: Look.primaryText
    property real spacing: Look.space.label
    // The symbol's size; the text's by default.
    property real symbolSize: font.pixelSize

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.ignored: true

    Row {
        id: row
        anchors.centerIn: parent
        spacing: label.spacing

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: label.symbol
            size: label.symbolSize
            font.weight: Font.DemiBold
            color: label.color
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: label.text
            textFormat: Text.PlainText
            font: label.font
            color: label.color
            maximumLineCount: 1
            elide: Text.ElideRight
            Accessible.ignored: true
        }
    }
}
