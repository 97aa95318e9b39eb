import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// Settings, Network: port, HTTPS, checksum checks and the multicast group.
SurfaceCard {
    id: card

    required property Item page
    readonly property var store: page.store
    readonly property var strings: page.strings

    objectName: "networkCard"
    padding: 20
    cornerRadius: 20

    ColumnLayout {
        width: parent.width
        spacing: 14

        SettingsCardHeading {
            text: card.strings.sectionNetwork
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SettingsRowLabel {
                title: card.strings.serverPort
                subtitle: card.strings.portRangeHint
            }
            Item { Layout.fillWidth: true }
            GlassTextField {
                objectName: "portField"
                Layout.preferredWidth: 90
                implicitWidth: 90
                cornerRadius: 10
                placeholderText: "3333"
                text: card.page.portDraft
                onTextEdited: card.page.portDraft = text
                Accessible.name: card.strings.serverPort
                Keys.onReturnPressed: card.page.commitPort()
                Keys.onEnterPressed: card.page.commitPort()
            }
            SecondaryCapsuleButton {
                objectName: "portSave"
                compact: true
                text: card.strings.save
                Accessible.name: card.strings.save + " " + card.strings.serverPort
                onClicked: card.page.commitPort()
            }
        }
        SettingsDivider {}
        SettingsToggleRow {
            objectName: "httpsRow"
            title: card.strings.encryptionHttps
            subtitle: card.strings.encryptionHttpsSub
            isOn: card.store.settings.useHttps
            onToggled: (value) => card.page.writeSetting("useHttps", value)
        }
        SettingsDivider {}
        SettingsToggleRow {
            objectName: "checksumRow"
            title: card.strings.verifyChecksums
            isOn: card.store.settings.verifyChecksums
            onToggled: (value) => card.page.writeSetting("verifyChecksums", value)
        }
        SettingsDivider {}
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SettingsRowLabel {
                title: card.strings.multicastGroup
            }
            Item { Layout.fillWidth: true }
            GlassTextField {
                objectName: "multicastField"
                Layout.preferredWidth: 150
                cornerRadius: 10
                placeholderText: "224.0.0.167"
                font.family: "monospace"
                text: card.page.multicastDraft
                onTextEdited: card.page.multicastDraft = text
                Accessible.name: card.strings.multicastGroup
                Keys.onReturnPressed: card.page.commitMulticast()
                Keys.onEnterPressed: card.page.commitMulticast()
            }
            SecondaryCapsuleButton {
                objectName: "multicastSave"
                compact: true
                text: card.strings.save
                Accessible.name: card.strings.save + " " + card.strings.multicastGroup
                onClicked: card.page.commitMulticast()
            }
        }
    }
}
