import QtQuick
import Zelvo.Ui

// A header of two groups: the leading one at the start, the trailing one at
// the end of the same line while both fit, otherwise on a line of its own
// under the leading group, still at the trailing edge. The window's narrowest
// page is too narrow for some headers on one line.
Item {
    id: header

    property alias leading: leadingRow.data
    property alias trailing: trailingRow.data
    property real spacing: Look.space.controls
    property real lineSpacing: 10
    readonly property bool oneLine: leadingRow.implicitWidth + spacing + trailingRow.implicitWidth <= width

    implicitWidth: leadingRow.implicitWidth + spacing + trailingRow.implicitWidth
    implicitHeight: oneLine ? Math.max(leadingRow.implicitHeight, trailingRow.implicitHeight)
                            : leadingRow.implicitHeight + lineSpacing + trailingRow.implicitHeight

    Row {
        id: leadingRow
        y: header.oneLine ? (header.height - height) / 2 : 0
        spacing: header.spacing
    }
    Row {
        id: trailingRow
        x: Math.max(0, header.width - width)
        y: header.oneLine ? (header.height - height) / 2 : leadingRow.height + header.lineSpacing
        spacing: header.spacing
    }
}
