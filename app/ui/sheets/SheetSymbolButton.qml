import QtQuick
import QtQuick.Controls
import Zelvo.Ui

// A compact secondary capsule that shows a symbol; its text is what the
// pointer's help and assistive tools say.
SecondaryCapsuleButton {
    id: button

    property string symbol
    property real symbolSize: 12.5

    compact: true
    ToolTip.visible: hovered && text.length > 0
    ToolTip.text: text
    ToolTip.delay: 600

    contentItem: SymbolIcon {
        name: button.symbol
        size: button.symbolSize
        font.weight: Font.DemiBold
        color: Look.primaryText
    }
}
