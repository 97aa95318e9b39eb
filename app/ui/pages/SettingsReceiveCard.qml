import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// Settings, Receive: device name, quick save, save folder and receive PIN.
SurfaceCard {
    id: card

    required property Item page
    readonly property var store: page.store
    readonly property var strings: page.strings
    readonly property bool hasSaveFolder: store.settings.saveDirectoryPath !== null
                                          && store.settings.saveDirectoryPath !== undefined

    objectName: "receiveCard"
    padding: 20
    cornerRadius: 20

    ColumnLayout {
        width: parent.width
        spacing: 14

        SettingsCardHeading {
            text: card.strings.sectionReceive
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SettingsRowLabel {
                title: card.strings.deviceAlias
            }
            Item { Layout.fillWidth: true }
            GlassTextField {
                id: aliasField
                objectName: "aliasField"
                Layout.preferredWidth: 200
                cornerRadius: 10
                placeholderText: ""
                text: card.page.aliasDraft
                onTextEdited: card.page.aliasDraft = text
                Accessible.name: card.strings.deviceAlias
                Keys.onReturnPressed: card.page.commitAlias()
                Keys.onEnterPressed: card.page.commitAlias()
            }
            SecondaryCapsuleButton {
                objectName: "aliasSave"
                compact: true
                text: card.strings.save
                Accessible.name: card.strings.save + " " + card.strings.deviceAlias
                onClicked: card.page.commitAlias()
            }
            SecondaryCapsuleButton {
                objectName: "aliasRandom"
                compact: true
                text: card.strings.randomize
                onClicked: card.page.randomAlias()
            }
        }
        SettingsDivider {}
        RowLayout {
            Layout.fillWidth: true
            SettingsRowLabel {
                title: card.strings.quickSave
            }
            Item { Layout.fillWidth: true }
            GlassSegmentedPicker {
                objectName: "quickSavePicker"
                name: card.strings.quickSave
                options: [
                    { value: "off", title: card.strings.quickSaveOff },
                    { value: "favorites", title: card.strings.quickSaveFavorites },
                    { value: "on", title: card.strings.quickSaveOn }
                ]
                value: card.store.settings.quickSave
                onActivated: (value) => card.page.writeSetting("quickSave", value)
            }
        }
        SettingsDivider {}
        RowLayout {
            Layout.fillWidth: true
            SettingsRowLabel {
                id: folderLabel
                objectName: "saveFolderLabel"
                Layout.fillWidth: true
                maximumWidth: width
                title: card.strings.saveFolder
                subtitle: card.hasSaveFolder ? card.store.settings.saveDirectoryPath
                                             : card.strings.defaultDownloadsFolder
                subtitleElide: Text.ElideMiddle
            }
            SecondaryCapsuleButton {
                objectName: "chooseFolder"
                compact: true
                text: card.strings.chooseFolder
                Accessible.name: card.strings.chooseFolder + " " + card.strings.saveFolder
                onClicked: card.page.pickSaveFolder()
            }
            SecondaryCapsuleButton {
                objectName: "resetFolder"
                visible: card.hasSaveFolder
                compact: true
                text: card.strings.resetDefault
                Accessible.name: card.strings.resetDefault + " " + card.strings.saveFolder
                onClicked: card.page.resetSaveFolder()
            }
        }
        SettingsDivider {}
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SettingsRowLabel {
                title: card.strings.requirePin
            }
            Item { Layout.fillWidth: true }
            GlassTextField {
                objectName: "pinField"
                Layout.preferredWidth: 160
                cornerRadius: 10
                // Typed characters stay readable: the PIN is shared with the sender.
                placeholderText: card.strings.pinPlaceholder
                text: card.page.pinDraft
                onTextEdited: card.page.pinDraft = text
                Accessible.name: card.strings.requirePin
                Keys.onReturnPressed: card.page.commitPin()
                Keys.onEnterPressed: card.page.commitPin()
            }
            SecondaryCapsuleButton {
                objectName: "pinSave"
                compact: true
                text: card.strings.save
                Accessible.name: card.strings.save + " " + card.strings.requirePin
                onClicked: card.page.commitPin()
            }
        }
    }
}
