import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// The head of a sheet: the tinted icon square, a bold title and an optional
// subtitle, then whatever the sheet adds at the trailing end.
RowLayout {
    id: header

    property string icon
    property real badgeSize: 40
    property real badgeRadius: Look.radius.badge
    property string title
    property real titleSize: Look.type.title3
    property string subtitle
    property real subtitleSize: Look.type.footnote
    property color subtitleColor: Look.secondaryText
    property int subtitleWeight: Font.Normal
    default property alias trailing: trailingRow.data

    Layout.fillWidth: true
    spacing: Look.space.group

    IconSquareBadge {
        icon: header.icon
        size: header.badgeSize
        cornerRadius: header.badgeRadius
        tintColor: Look.emerald
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Look.space.lines

        PeerText {
            objectName: "title"
            Layout.fillWidth: true
            text: header.title
            font.pixelSize: header.titleSize
            font.bold: true
            color: Look.primaryText
            // A long peer name takes a second line before it is cut.
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
        PeerText {
            Layout.fillWidth: true
            visible: header.subtitle.length > 0
            text: header.subtitle
            font.pixelSize: header.subtitleSize
            font.weight: header.subtitleWeight
            color: header.subtitleColor
            // It may carry a peer's device model or a file's name: at most
            // two lines, then cut.
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }

    RowLayout {
        id: trailingRow
        spacing: Look.space.items
    }
}
