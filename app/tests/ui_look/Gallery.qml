import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Zelvo.Ui

// Every look component, in the colour scheme and look given on the command
// line. Items named "probe:..." are reported to the screenshot test.
Window {
    id: window
    required property bool dark
    required property bool glass
    required property bool still

    width: 960
    height: 900
    visible: true
    title: "Zelvo look gallery"
    color: Look.detailBackground

    readonly property var strings: ({ online: "Online", offline: "Offline" })
    property string sendMode: "single"

    Component.onCompleted: {
        Look.dark = dark;
        Look.useLiquidGlass = glass;
        if (still)
            Look.animations = false;
        Look.backdropItem = backdrop;
    }

    // What lies behind the content: the sheet background and two soft colour
    // fields, so that the material's blur has something to show.
    Item {
        id: backdrop
        anchors.fill: parent
        SheetBackground {}
        Rectangle {
            x: 560; y: 40; width: 320; height: 320; radius: 160
            color: Look.alpha(Look.emerald, Look.dark ? 0.35 : 0.25)
        }
        Rectangle {
            x: 700; y: 230; width: 220; height: 220; radius: 110
            color: Qt.rgba(0.3, 0.5, 1.0, Look.dark ? 0.3 : 0.2)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Text {
            text: (Look.dark ? "Dark" : "Light") + " · " + (Look.useLiquidGlass ? "material" : "plain")
            font.pixelSize: 20
            font.weight: Font.Bold
            color: Look.primaryText
        }

        RowLayout {
            spacing: 12
            PrimaryCapsuleButton { text: "Accept" }
            PrimaryCapsuleButton { text: "Send"; compact: true }
            PrimaryCapsuleButton { text: "Disabled"; enabled: false }
            SecondaryCapsuleButton { text: "Decline" }
            SecondaryCapsuleButton { text: "Cancel"; compact: true }
            SecondaryCapsuleButton { text: "Disabled"; enabled: false }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            PrimaryCapsuleButton { text: "Full width primary"; fullWidth: true }
            SecondaryCapsuleButton { text: "Full width secondary"; fullWidth: true }
        }
        RowLayout {
            spacing: 12
            TactileButton {
                text: "Tactile tile"
                baseFill: Look.accentGround
                cornerRadius: 12
                leftPadding: 14; rightPadding: 14; topPadding: 10; bottomPadding: 10
            }
            SurfaceCard {
                padding: 14
                ColumnLayout {
                    spacing: 4
                    Text { text: "Surface card"; color: Look.primaryText; font.pixelSize: 14; font.weight: Font.DemiBold }
                    Text { text: "Secondary text on a card"; color: Look.secondaryText; font.pixelSize: 12 }
                }
            }
            GlassListRow {
                RowLayout {
                    spacing: 8
                    SymbolIcon { name: IconMapping.fileSymbol("pdf"); size: 18; color: Look.accent }
                    Text { text: "report-2026.pdf"; color: Look.primaryText; font.pixelSize: 13 }
                }
            }
            GlassTextField { placeholderText: "192.168.1.20"; implicitWidth: 160 }
        }
        RowLayout {
            spacing: 14
            GlassSegmentedPicker {
                name: "Send mode"
                options: [
                    SegmentOption { value: "single"; title: "Single"; icon: "doc.fill" },
                    SegmentOption { value: "multiple"; title: "Multiple"; icon: "square.grid.2x2.fill" },
                    SegmentOption { value: "link"; title: "Link"; icon: "globe" }
                ]
                value: window.sendMode
                onActivated: v => window.sendMode = v
            }
            GlassSegmentedPicker {
                name: "Theme"
                compact: true
                options: [
                    SegmentOption { value: "system"; title: "System" },
                    SegmentOption { value: "light"; title: "Light" },
                    SegmentOption { value: "dark"; title: "Dark" }
                ]
                value: "dark"
            }
            GlassSegmentedPicker {
                name: "Unknown value"
                compact: true
                options: [SegmentOption { value: "off"; title: "Off" }, SegmentOption { value: "on"; title: "On" }]
                value: "sometimes"
            }
        }
        RowLayout {
            spacing: 18
            ZelvoEmblem { size: 40 }
            ZelvoEmblem { size: 59 }
            ZelvoEmblem { size: 64 }
            ZelvoEmblem { size: 72; isOnline: false }
            // Arcs at rest for the screenshot, so they stand where a test can find them.
            ZelvoEmblem { objectName: "probe:emblem"; size: 120; animate: !window.still }
            ZelvoEmblem { size: 120; animate: false; isOnline: true }
        }
        RowLayout {
            spacing: 12
            OnlineStatusPill { objectName: "probe:onlinePill"; isOnline: true; port: 3333
                               onlineText: window.strings.online; offlineText: window.strings.offline }
            OnlineStatusPill { isOnline: false; port: 3333
                               onlineText: window.strings.online; offlineText: window.strings.offline }
            UrlCopyPill {
                Layout.maximumWidth: 230
                url: "https://192.168.178.123:53317/web/share"
                tooltip: "Copy"
            }
            UrlCopyPill { url: "http://10.0.0.7:3333"; tooltip: "Copy"; fullWidth: true }
        }
        RowLayout {
            spacing: 12
            IconSquareBadge { objectName: "probe:badge"; icon: "paperplane.fill"; size: 30; tintColor: Look.emerald }
            IconSquareBadge { icon: "arrow.down.circle.fill"; size: 30; tintColor: Look.rgb(59, 130, 246) }
            IconSquareBadge { icon: "lock.fill"; size: 40; cornerRadius: 10; tintColor: Look.rgb(245, 158, 11) }
            IconSquareBadge { icon: "globe"; size: 40; cornerRadius: 10; tintColor: Look.rgb(139, 92, 246) }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 10
            Repeater {
                model: IconMapping.symbols()
                SymbolIcon { required property string modelData; name: modelData; size: 20; color: Look.accent }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
