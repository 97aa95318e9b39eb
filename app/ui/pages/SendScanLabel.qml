import QtQuick
import Zelvo.Ui

// The scan button's label: a turning mark and "Scanning…" while a scan
// runs, the reload symbol and "Scan" otherwise.
Item {
    id: label
    property bool scanning: false
    property string text
    property font font
    property color color
    implicitWidth: scanning ? scanningRow.implicitWidth : idleLabel.implicitWidth
    implicitHeight: idleLabel.implicitHeight
    Row {
        id: scanningRow
        anchors.centerIn: parent
        visible: label.scanning
        spacing: Look.space.label
        // Turns only with motion on; still, it stays a visible mark
        // beside the text.
        SheetSpinner {
            objectName: "scanProgress"
            anchors.verticalCenter: parent.verticalCenter
            size: 14
            color: label.color
            running: label.scanning
            name: label.text
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: label.text
            textFormat: Text.PlainText
            font: label.font
            color: label.color
            Accessible.ignored: true
        }
    }
    SymbolLabel {
        id: idleLabel
        anchors.centerIn: parent
        visible: !label.scanning
        symbol: "arrow.clockwise"
        text: label.text
        font: label.font
        color: label.color
    }
}
