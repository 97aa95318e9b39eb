pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Zelvo.Ui

// The segmented control: options in a capsule track, a thumb under the
// selected one. It keeps no selection of its own: bind `value` from outside
// and write back in `onActivated`, which fires on every click, even on the
// selected option:
//   GlassSegmentedPicker {
//       options: [SegmentOption { value: Zelvo.SendMode.single; title: s.single; icon: "doc.fill" }, ...]
//       value: store.appSettings.sendMode
//       onActivated: value => { ... write value ... }
//   }
// A value that matches no option shows no thumb.
Item {
    id: picker
    // In display order.
    property list<SegmentOption> options
    // The selected option's value: of the options' type (an enumeration, a
    // text), so left untyped.
    property var value
    property bool compact: false
    // The picker's accessible name (what the options choose).
    property string name
    readonly property int selectedIndex: selection.selectedIndex
    readonly property Item thumb: thumb

    signal activated(var value)

    implicitWidth: segments.implicitWidth + 6
    implicitHeight: segments.implicitHeight + 6
    Accessible.role: Accessible.PageTabList
    Accessible.name: name

    // One segment's symbol (optional) and title.
    component SegmentLabel: Row {
        id: label
        property string symbol
        property string title
        property bool selected: false
        property bool compact: false
        spacing: 5

        SymbolIcon {
            visible: label.symbol.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: label.symbol
            size: label.compact ? 10.5 : 11.5
            color: label.selected ? Look.accent : Look.secondaryText
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: label.title
            textFormat: Text.PlainText
            font.pixelSize: label.compact ? 12 : 13 // 12.5, rounded
            font.weight: label.selected ? Font.DemiBold : Font.Medium
            color: label.selected ? Look.primaryText : Look.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
            Accessible.ignored: true
        }
    }

    SegmentSelection {
        id: selection
        values: {
            const values = [];
            for (let i = 0; i < picker.options.length; ++i)
                values.push(picker.options[i].value);
            return values;
        }
        value: picker.value
        onChosen: v => picker.activated(v)
    }

    // The track never reacts to the pointer.
    MirrorGlass {
        interactive: false
    }

    Rectangle {
        id: thumb
        readonly property Item segment: repeater.count > 0 && picker.selectedIndex >= 0
                                        ? repeater.itemAt(picker.selectedIndex) : null
        readonly property bool glass: Look.useLiquidGlass
        readonly property bool dark: Look.dark

        visible: segment !== null
        x: segment ? segments.x + segment.x : 0
        y: segments.y
        width: segment ? segment.width : 0
        height: segments.height
        radius: height / 2
        color: glass ? Look.white(dark ? 0.16 : 0.72) : (dark ? Qt.rgba(48 / 255, 48 / 255, 48 / 255, 0.92) : Look.white(0.98))
        border.width: 0.8
        border.color: glass ? Look.white(dark ? 0.22 : 0.9) : (dark ? Look.white(0.24) : "white")

        // A spring of 0.3 s with a little overshoot.
        Behavior on x {
            enabled: Look.motion
            NumberAnimation { duration: 300; easing.type: Easing.OutBack; easing.overshoot: 0.8 }
        }
        Behavior on width {
            enabled: Look.motion
            NumberAnimation { duration: 300; easing.type: Easing.OutBack; easing.overshoot: 0.8 }
        }

        SoftShadow {
            z: -1
            shapeRadius: thumb.radius
            blur: 2
            offsetY: 1
            color: thumb.glass ? Look.black(thumb.dark ? 0.2 : 0.06) : Look.black(thumb.dark ? 0.26 : 0.055)
        }
    }

    Row {
        id: segments
        x: 3
        y: 3
        spacing: 3

        Repeater {
            id: repeater
            model: picker.options

            T.AbstractButton {
                id: segment
                required property SegmentOption modelData
                required property int index
                readonly property bool isSelected: index === picker.selectedIndex
                readonly property bool hasIcon: modelData.icon.length > 0

                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                leftPadding: picker.compact ? 11 : 13
                rightPadding: leftPadding
                topPadding: picker.compact ? 5 : 6.5
                bottomPadding: topPadding
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true

                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.selected: isSelected
                Accessible.onPressAction: segment.clicked()
                Keys.onReturnPressed: selection.choose(index)
                Keys.onEnterPressed: selection.choose(index)
                Keys.onLeftPressed: if (index > 0) repeater.itemAt(index - 1).forceActiveFocus()
                Keys.onRightPressed: if (index < repeater.count - 1) repeater.itemAt(index + 1).forceActiveFocus()
                onClicked: selection.choose(index)

                contentItem: SegmentLabel {
                    symbol: segment.hasIcon ? segment.modelData.icon : ""
                    title: segment.modelData.title
                    selected: segment.isSelected
                    compact: picker.compact
                }
                background: FocusRing {
                    visible: segment.visualFocus
                    cornerRadius: height / 2
                }
            }
        }
    }
}
