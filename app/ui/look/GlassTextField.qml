import QtQuick
import QtQuick.Templates as T
import Zelvo.Ui

// Text-field chrome: a veiled field with a thin border (glass) or a solid one
// with a border and shadow (plain). For secrets set echoMode.
T.TextField {
    id: field
    property real cornerRadius: 8
    readonly property bool glass: Look.useLiquidGlass
    readonly property bool dark: Look.dark

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding, 120)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    leftPadding: 11
    rightPadding: 11
    topPadding: 7
    bottomPadding: 7
    font.pixelSize: 13
    color: Look.primaryText
    placeholderTextColor: Look.secondaryText
    selectionColor: Look.alpha(Look.emerald, 0.45)
    selectedTextColor: Look.primaryText
    verticalAlignment: TextInput.AlignVCenter
    hoverEnabled: true

    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText

    Text {
        x: field.leftPadding
        y: field.topPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height - field.topPadding - field.bottomPadding
        text: field.placeholderText
        textFormat: Text.PlainText
        font: field.font
        color: field.placeholderTextColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        visible: !field.length && !field.preeditText
        Accessible.ignored: true
    }

    background: Item {
        SoftShadow {
            visible: !field.glass
            shapeRadius: field.cornerRadius
            blur: 3
            offsetY: 1
            color: Look.black(field.dark ? 0.26 : 0.055)
        }
        Rectangle {
            anchors.fill: parent
            radius: field.cornerRadius
            color: field.glass ? Look.white(field.dark ? 0.07 : 0.88) : Look.plainBase
            border.width: field.glass ? 0.75 : 1
            border.color: field.glass ? (field.dark ? Look.white(0.12) : Look.black(0.08))
                                      : (field.dark ? Look.white(0.24) : "white")
        }
        FocusRing {
            visible: field.activeFocus
            cornerRadius: field.cornerRadius
        }
    }
}
