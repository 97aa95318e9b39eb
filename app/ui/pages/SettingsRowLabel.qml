import QtQuick
import Zelvo.Ui

// The label of a settings row: a title, and under it an optional subtitle in
// the secondary colour.
Column {
    id: label
    property string title
    property string subtitle
    property real subtitleSize: Look.type.caption
    // Long subtitles (a folder path) are shortened in the middle.
    property int subtitleElide: Text.ElideRight
    property real maximumWidth: 360

    spacing: Look.space.lines
    Accessible.role: Accessible.StaticText
    Accessible.name: subtitle.length > 0 ? title + ", " + subtitle : title

    Text {
        width: Math.min(implicitWidth, label.maximumWidth)
        text: label.title
        textFormat: Text.PlainText
        font.pixelSize: Look.type.body // 13.5, rounded
        font.weight: Font.Medium
        color: Look.primaryText
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    Text {
        objectName: "subtitle"
        visible: label.subtitle.length > 0
        width: Math.min(implicitWidth, label.maximumWidth)
        text: label.subtitle
        textFormat: Text.PlainText
        font.pixelSize: Math.round(label.subtitleSize)
        color: Look.secondaryText
        maximumLineCount: 1
        elide: label.subtitleElide
    }
}
