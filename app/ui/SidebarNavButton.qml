import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Zelvo.Ui

// One navigation button of the sidebar: a symbol, the page's title and, for
// the Send page, the number of selected items. Its selected or hovered
// background follows the glass switch (capsule with glass, rounded rectangle
// without).
T.Button {
    id: control

    // Symbol names (IconMapping) shown when not selected and when selected.
    property string symbol
    property string activeSymbol
    property string title
    // No badge while negative.
    property int badge: -1
    property bool selected: false

    readonly property bool glass: Look.useLiquidGlass
    readonly property bool dark: Look.dark
    readonly property bool hasBadge: badge >= 0

    text: title
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    checkable: false
    leftPadding: glass ? 14 : 12
    rightPadding: glass ? 14 : 12
    topPadding: 9
    bottomPadding: 9
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.description: hasBadge ? String(badge) : ""
    Accessible.selected: selected
    Accessible.onPressAction: if (enabled) control.clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    // The number of selected items on a capsule. Plain digits, no grouping:
    // 1000, not 1,000.
    component CountBadge: Rectangle {
        id: capsule
        property int count: 0
        property bool inverted: false
        implicitWidth: label.implicitWidth + 14
        implicitHeight: label.implicitHeight + 4
        radius: height / 2
        color: inverted ? Look.white(0.92) : Look.emerald
        Text {
            id: label
            objectName: "badgeText"
            anchors.centerIn: parent
            text: capsule.count >= 0 ? String(capsule.count) : ""
            textFormat: Text.PlainText
            font.pixelSize: Look.type.caption // 11.5, rounded: pixel sizes are whole
            font.weight: Font.Bold
            color: capsule.inverted ? Look.emeraldDeep : Look.white(1)
            Accessible.ignored: true
        }
    }

    readonly property color iconColor: {
        if (glass && dark)
            return selected ? Look.white(1) : Look.emeraldSoftDark;
        if (glass)
            return selected ? Look.emeraldDeep : Look.emerald;
        if (selected)
            return dark ? Look.emeraldSoftDark : Look.emerald;
        return Look.secondaryText;
    }
    readonly property color titleColor: {
        if (glass && selected)
            return dark ? Look.white(1) : Look.emeraldInk;
        if (!glass && !selected)
            return Look.alpha(Look.primaryText, 0.84);
        return Look.primaryText;
    }

    contentItem: RowLayout {
        spacing: Look.space.entries

        SymbolIcon {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            name: control.selected ? control.activeSymbol : control.symbol
            size: 16
            font.weight: Font.DemiBold
            color: control.iconColor
        }
        Text {
            Layout.fillWidth: true
            text: control.title
            textFormat: Text.PlainText
            font.pixelSize: Look.type.callout
            font.weight: control.selected ? Font.DemiBold : Font.Medium
            color: control.titleColor
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.ignored: true
        }
        CountBadge {
            objectName: "badge"
            visible: control.hasBadge
            count: control.badge
            inverted: control.glass && control.selected && control.dark
        }
    }

    background: Item {
        readonly property real shapeRadius: control.glass ? height / 2 : Look.radius.sheet

        MirrorGlass {
            visible: control.selected
            radius: parent.shapeRadius
            interactive: true
            hovered: control.hovered
            tint: control.glass ? Look.alpha(Look.emerald, control.dark ? 0.34 : 0.2)
                                : (control.dark ? Look.white(0.06) : Look.alpha(Look.emerald, 0.13))
        }
        Rectangle {
            anchors.fill: parent
            visible: !control.selected && control.hovered
            radius: parent.shapeRadius
            color: control.glass ? (control.dark ? Look.white(0.06) : Look.black(0.06))
                                 : (control.dark ? Look.white(0.065) : Look.black(0.045))
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: parent.shapeRadius
        }
    }
}
