import QtQuick
import Zelvo.Ui

// A square tile of the send page's pick row: a tinted symbol square over a
// label, on interactive mirror glass. Pressing anywhere on it runs the action.
PageButton {
    id: tile

    property string symbol

    implicitHeight: implicitContentHeight + 22
    implicitWidth: implicitContentWidth + 16

    background: MirrorGlass {
        radius: Look.radius.row
        interactive: true
        hovered: tile.hovered
    }
    contentItem: TileLabel {
        symbol: tile.symbol
        text: tile.text
    }

    // The tinted symbol square over the label, centred in the tile.
    component TileLabel: Item {
        id: label
        property string symbol
        property string text
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight

        Column {
            id: column
            anchors.centerIn: parent
            width: Math.min(implicitWidth, label.width)
            spacing: Look.space.items

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 38
                height: 38
                radius: Look.radius.badge
                color: Look.alpha(Look.emerald, Look.dark ? 0.22 : 0.12)
                SymbolIcon {
                    anchors.centerIn: parent
                    name: label.symbol
                    size: 16
                    font.weight: Font.DemiBold
                    color: Look.accent
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, label.width)
                text: label.text
                textFormat: Text.PlainText
                font.pixelSize: Look.type.footnote
                font.weight: Font.DemiBold
                color: Look.primaryText
                maximumLineCount: 1
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                Accessible.ignored: true
            }
        }
    }
}
