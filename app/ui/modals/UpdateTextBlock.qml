import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// A panel's title with the lines under it.
ColumnLayout {
    Layout.fillWidth: true
    spacing: Look.space.text
}
