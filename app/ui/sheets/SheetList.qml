import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// A list of rows in a sheet: as tall as its rows up to `maxHeight`, then
// scrolling inside while the sheet keeps its size. Rows are inset 3 points so
// that their edges are not cut.
Flickable {
    id: list

    property real maxHeight: 280
    // Exactly maxHeight tall, whatever the rows need (the application picker).
    property bool fixedHeight: false
    default property alias rows: column.data
    readonly property bool scrolls: contentHeight > height + 0.5

    Layout.fillWidth: true
    Layout.preferredHeight: fixedHeight ? maxHeight : Math.min(contentHeight, maxHeight)
    contentWidth: width
    contentHeight: column.implicitHeight + 6
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick

    ScrollBar.vertical: ScrollBar {
        policy: list.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    ColumnLayout {
        id: column
        x: 3
        y: 3
        width: list.width - 6 - (list.scrolls ? 10 : 0)
        spacing: 8
    }
}
