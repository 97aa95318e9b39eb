import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// A primary capsule's label with a symbol before its text, in the
// capsule's own colours and type (the button itself carries the
// accessible name).
RowLayout {
    id: symbolLabel
    property string text
    property string symbol
    readonly property color tint: Look.useLiquidGlass && !Look.dark ? Look.emeraldDeep : Look.white(1)

    spacing: Look.space.label
    Item { Layout.fillWidth: true }
    SymbolIcon {
        name: symbolLabel.symbol
        size: 15
        color: symbolLabel.tint
    }
    Text {
        text: symbolLabel.text
        textFormat: Text.PlainText
        font.pixelSize: Look.type.body
        font.weight: Font.DemiBold
        color: symbolLabel.tint
        Accessible.ignored: true
    }
    Item { Layout.fillWidth: true }
}
