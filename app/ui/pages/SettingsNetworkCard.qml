import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// Settings, Network: port, HTTPS, checksum checks and the multicast group.
// The text fields edit drafts as the Receive card's do.
SurfaceCard {
    id: card

    required property SettingsState settings
    required property appStrings strings

    property string portDraft: ""
    property string multicastDraft: ""

    function fillDrafts() {
        portDraft = String(settings.port);
        multicastDraft = settings.multicastGroup;
    }
    // A refused port puts the stored one back into the field.
    function commitPort() {
        const port = PageLogic.portFromDraft(portDraft);
        if (port > 0)
            settings.setPort(port);
        else
            portDraft = String(settings.port);
    }
    function commitMulticast() {
        const group = PageLogic.trimDraft(multicastDraft);
        if (group.length > 0)
            settings.setMulticastGroup(group);
    }

    objectName: "networkCard"
    padding: 20
    cornerRadius: Look.radius.card

    ColumnLayout {
        width: parent.width
        spacing: Look.space.section

        SettingsCardHeading {
            text: card.strings.sectionNetwork
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Look.space.items
            SettingsRowLabel {
                title: card.strings.serverPort
                subtitle: card.strings.portRangeHint
            }
            Item { Layout.fillWidth: true }
            GlassTextField {
                objectName: "portField"
                Layout.preferredWidth: 90
                implicitWidth: 90
                cornerRadius: Look.radius.field
                placeholderText: "3333"
                // What the empty field shows.
                Accessible.description: placeholderText
                text: card.portDraft
                onTextEdited: card.portDraft = text
                Accessible.name: card.strings.serverPort
                Keys.onReturnPressed: card.commitPort()
                Keys.onEnterPressed: card.commitPort()
            }
            SecondaryCapsuleButton {
                objectName: "portSave"
                compact: true
                text: card.strings.save
                Accessible.name: card.strings.save + " " + card.strings.serverPort
                onClicked: card.commitPort()
            }
        }
        SettingsDivider {}
        SettingsToggleRow {
            objectName: "httpsRow"
            title: card.strings.encryptionHttps
            subtitle: card.strings.encryptionHttpsSub
            isOn: card.settings.useHttps
            onToggled: (value) => card.settings.setUseHttps(value)
        }
        SettingsDivider {}
        SettingsToggleRow {
            objectName: "checksumRow"
            title: card.strings.verifyChecksums
            isOn: card.settings.verifyChecksums
            onToggled: (value) => card.settings.setVerifyChecksums(value)
        }
        SettingsDivider {}
        RowLayout {
            Layout.fillWidth: true
            spacing: Look.space.items
            SettingsRowLabel {
                title: card.strings.multicastGroup
            }
            Item { Layout.fillWidth: true }
            GlassTextField {
                objectName: "multicastField"
                Layout.preferredWidth: 150
                cornerRadius: Look.radius.field
                placeholderText: "224.0.0.167"
                // What the empty field shows.
                Accessible.description: placeholderText
                font.family: "monospace"
                text: card.multicastDraft
                onTextEdited: card.multicastDraft = text
                Accessible.name: card.strings.multicastGroup
                Keys.onReturnPressed: card.commitMulticast()
                Keys.onEnterPressed: card.commitMulticast()
            }
            SecondaryCapsuleButton {
                objectName: "multicastSave"
                compact: true
                text: card.strings.save
                Accessible.name: card.strings.save + " " + card.strings.multicastGroup
                onClicked: card.commitMulticast()
            }
        }
    }
}
