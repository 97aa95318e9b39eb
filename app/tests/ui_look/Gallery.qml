import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Zelvo.Ui

Window {
    id: window
    required property bool dark
    required property bool glass
    required property bool still

    width: 900
    height: 700
    visible: true
    title: "Zelvo look gallery"
    color: Look.detailBackground

    Component.onCompleted: {
        Look.dark = dark;
        Look.useLiquidGlass = glass;
        if (still)
            Look.animations = false;
    }

    SheetBackground {}

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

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
                    SymbolIcon { name: "doc.fill"; size: 18; color: Look.accent }
                    Text { text: "report-2026.pdf"; color: Look.primaryText; font.pixelSize: 13 }
                }
            }
            GlassTextField { placeholderText: "192.168.1.20"; implicitWidth: 160 }
        }
    }
}
