import QtQuick
import Zelvo.Ui

// An action capsule of the About panel: a leading symbol, a text and an
// optional trailing symbol on interactive mirror glass.
PageButton {
    id: capsule

    property string leadingSymbol
    property real leadingSize: 12
    property string trailingSymbol
    property color foreground: Look.primaryText
    property color tint: Look.clear
    property bool bold: false

    leftPadding: 14
    rightPadding: 14
    topPadding: 7.5
    bottomPadding: 7.5

    background: MirrorGlass {
        tint: capsule.tint
        interactive: true
        hovered: capsule.hovered
    }
    contentItem: Row {
        spacing: capsule.spacing
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: capsule.leadingSymbol
            size: capsule.leadingSize
            font.weight: capsule.bold ? Font.Bold : Font.DemiBold
            color: capsule.foreground
            Accessible.ignored: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: capsule.text
            textFormat: Text.PlainText
            font.pixelSize: Look.type.footnote // 12.5, rounded
            font.weight: capsule.bold ? Font.Bold : Font.DemiBold
            color: capsule.foreground
            Accessible.ignored: true
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: capsule.trailingSymbol.length > 0
            name: capsule.trailingSymbol
            size: 10.5
            font.weight: Font.Bold
            color: capsule.foreground
        }
    }
}
