import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Zelvo.Ui

// An address in an emerald pill; a click fires `copy` (the caller copies and
// gives feedback). A long address is shortened in the middle and keeps the
// copy symbol in view.
T.AbstractButton {
    id: pill
    property string url
    property string tooltip
    property bool fullWidth: false

    signal copy()

    readonly property bool glass: Look.useLiquidGlass
    readonly property bool dark: Look.dark
    readonly property color foreground: dark ? Look.emeraldSoftDark : Look.emeraldDeep

    Layout.fillWidth: fullWidth
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 14
    rightPadding: 14
    topPadding: 8
    bottomPadding: 8
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    onClicked: copy()
    // Space presses a focused button; Return and Enter are left to the sheet
    // or page around it, whose default action they run.

    Accessible.role: Accessible.Button
    Accessible.name: url
    Accessible.description: tooltip
    Accessible.onPressAction: if (enabled) clicked()

    // The address and the copy symbol; centred when the pill is wider than
    // they are and not full width.
    component PillLabel: Item {
        id: label
        property string url
        property bool fullWidth: false
        property color color
        readonly property real used: Math.min(width, address.implicitWidth + 8 + copyIcon.implicitWidth)

        implicitWidth: address.implicitWidth + 8 + copyIcon.implicitWidth
        implicitHeight: Math.max(address.implicitHeight, copyIcon.implicitHeight)

        Text {
            id: address
            x: label.fullWidth ? 0 : (label.width - label.used) / 2
            width: Math.min(implicitWidth, label.width - 8 - copyIcon.implicitWidth)
            anchors.verticalCenter: parent.verticalCenter
            text: label.url
            textFormat: Text.PlainText
            font.pixelSize: 14 // 13.5, rounded: pixel sizes are whole
            font.weight: Font.Medium
            font.family: "monospace"
            color: label.color
            maximumLineCount: 1
            elide: Text.ElideMiddle
            Accessible.ignored: true
        }
        SymbolIcon {
            id: copyIcon
            x: label.fullWidth ? label.width - width : address.x + address.width + 8
            anchors.verticalCenter: parent.verticalCenter
            name: "doc.on.doc"
            size: 12.5
            color: label.color
        }
    }

    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.text: tooltip
    ToolTip.delay: 700

    contentItem: PillLabel {
        url: pill.url
        fullWidth: pill.fullWidth
        color: pill.foreground
    }
    background: Item {
        MirrorGlass {
            tint: pill.glass ? Look.alpha(Look.emerald, pill.dark ? 0.16 : 0.14)
                             : (pill.dark ? "transparent" : Look.rgb(229, 243, 235))
            interactive: true
            hovered: pill.hovered
        }
        FocusRing {
            visible: pill.visualFocus
            cornerRadius: height / 2
        }
    }
}
