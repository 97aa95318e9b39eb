import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// What the Send page says above the device cards: that multicast is blocked
// (when discovery said so), the empty state while no device is known, or the
// hint to click a card.
ColumnLayout {
    id: status

    property appStrings strings
    property bool multicastError: false
    property int deviceCount: 0
    readonly property bool dark: Look.dark
    readonly property color accent: dark ? Look.emeraldSoftDark : Look.emerald

    spacing: 0

    SurfaceCard {
        objectName: "multicastHint"
        visible: status.multicastError
        Layout.fillWidth: true
        Layout.topMargin: 12
        padding: 14
        cornerRadius: Look.radius.group
        RowLayout {
            width: parent.width
            spacing: Look.space.controls
            SymbolIcon {
                name: "exclamationmark.triangle.fill"
                size: 14
                color: Look.amber
            }
            PageText {
                Layout.fillWidth: true
                text: status.strings.multicastBlockedHint
                font.pixelSize: Look.type.footnote
                color: Look.secondaryText
                wrapMode: Text.Wrap
            }
        }
    }

    SurfaceCard {
        objectName: "emptyState"
        visible: status.deviceCount === 0
        Layout.fillWidth: true
        Layout.topMargin: 12
        padding: 32
        cornerRadius: Look.radius.card
        ColumnLayout {
            width: parent.width
            spacing: Look.space.controls
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 56
                implicitHeight: 56
                radius: width / 2
                color: Look.alpha(Look.emerald, status.dark ? 0.2 : 0.11)
                SymbolIcon {
                    anchors.centerIn: parent
                    name: "antenna.radiowaves.left.and.right"
                    size: 24
                    font.weight: Font.DemiBold
                    color: status.accent
                }
            }
            PageText {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: parent.width
                text: status.strings.noDevicesFound
                font.pixelSize: Look.type.headline
                font.bold: true
                color: Look.primaryText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PageText {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 420
                Layout.fillWidth: true
                text: status.strings.scanHint
                font.pixelSize: Look.type.footnote
                color: Look.secondaryText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }

    PageText {
        objectName: "tapHint"
        visible: status.deviceCount > 0
        Layout.fillWidth: true
        Layout.topMargin: 12
        text: status.strings.tapDeviceHint
        font.pixelSize: Look.type.footnote
        color: Look.secondaryText
        wrapMode: Text.Wrap
    }
}
