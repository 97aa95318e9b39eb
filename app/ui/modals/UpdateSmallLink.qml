import QtQuick
import QtQuick.Templates as T
import Zelvo.Ui

T.AbstractButton {
    id: link
    property color textColor: Look.secondaryText

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 2
    hoverEnabled: true
    font.pixelSize: Look.type.caption  // 12.5 points, whole pixels only
    font.weight: Font.Medium
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: link.text
        textFormat: Text.PlainText
        font: link.font
        color: link.textColor
        opacity: link.down ? 0.6 : (link.hovered ? 0.8 : 1)
        Accessible.ignored: true
    }
    background: Item {
        FocusRing {
            visible: link.visualFocus
            cornerRadius: Look.radius.link
        }
    }
}
