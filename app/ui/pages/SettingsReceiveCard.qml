pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Zelvo.Ui

// Settings, Receive: device name, quick save, save folder and receive PIN.
// The two text fields edit drafts (refilled by fillDrafts() each time the page
// comes on screen) that only Return or their Save button commit; each commit
// writes its field through the store, which restarts the network services.
SurfaceCard {
    id: card

    required property SettingsState settings
    required property appStrings strings
    readonly property bool hasSaveFolder: settings.hasSaveDirectory

    property string aliasDraft: ""
    property string pinDraft: ""

    function fillDrafts() {
        aliasDraft = settings.alias;
        pinDraft = settings.receivePin;
    }
    // The value is never compared with the stored one: committing it again
    // restarts again. A draft keeps the text as typed.
    function commitAlias() {
        const name = PageLogic.trimDraft(aliasDraft);
        if (name.length > 0)
            settings.setAlias(name);
    }
    function randomAlias() {
        const name = settings.generateFriendlyAlias();
        aliasDraft = name;
        settings.setAlias(name);
    }
    function commitPin() {
        settings.setReceivePin(PageLogic.trimDraft(pinDraft));
    }
    // Opens the folder picker; the chosen folder goes to useSaveFolder().
    function pickSaveFolder() {
        folderDialogComponent.createObject(card);
    }
    // Takes a folder the picker gave; anything but a local folder is ignored.
    function useSaveFolder(url: url) {
        const path = PageLogic.localPath(url);
        if (path.length > 0)
            settings.setSaveDirectoryPath(path);
    }

    Component {
        id: folderDialogComponent
        FolderDialog {
            objectName: "folderPanel"
            Component.onCompleted: open()
            onAccepted: {
                card.useSaveFolder(selectedFolder);
                destroy();
            }
            onRejected: destroy()
        }
    }

    objectName: "receiveCard"
    padding: 20
    cornerRadius: Look.radius.card

    ColumnLayout {
        width: parent.width
        spacing: Look.space.section

        SettingsCardHeading {
            text: card.strings.sectionReceive
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Look.space.items
            SettingsRowLabel {
                title: card.strings.deviceAlias
            }
            Item { Layout.fillWidth: true }
            GlassTextField {
                id: aliasField
                objectName: "aliasField"
                // Narrower where longer words leave less room (the smallest
                // window in German); never below a short name.
                Layout.fillWidth: true
                Layout.preferredWidth: 200
                Layout.maximumWidth: 200
                Layout.minimumWidth: 96
                cornerRadius: Look.radius.field
                placeholderText: ""
                // What the empty field shows.
                Accessible.description: placeholderText
                text: card.aliasDraft
                onTextEdited: card.aliasDraft = text
                Accessible.name: card.strings.deviceAlias
                Keys.onReturnPressed: card.commitAlias()
                Keys.onEnterPressed: card.commitAlias()
            }
            SecondaryCapsuleButton {
                objectName: "aliasSave"
                compact: true
                text: card.strings.save
                Accessible.name: card.strings.save + " " + card.strings.deviceAlias
                onClicked: card.commitAlias()
            }
            SecondaryCapsuleButton {
                objectName: "aliasRandom"
                compact: true
                text: card.strings.randomize
                Accessible.name: card.strings.randomize + " " + card.strings.deviceAlias
                onClicked: card.randomAlias()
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
                    SegmentOption { value: Zelvo.QuickSaveMode.off; title: card.strings.quickSaveOff },
                    SegmentOption { value: Zelvo.QuickSaveMode.favorites; title: card.strings.quickSaveFavorites },
                    SegmentOption { value: Zelvo.QuickSaveMode.on; title: card.strings.quickSaveOn }
                ]
                value: card.settings.quickSave
                onActivated: (value) => card.settings.setQuickSave(value)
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
                subtitle: card.hasSaveFolder ? card.settings.saveDirectoryPath
                                             : card.strings.defaultDownloadsFolder
                subtitleElide: Text.ElideMiddle
            }
            SecondaryCapsuleButton {
                objectName: "chooseFolder"
                compact: true
                text: card.strings.chooseFolder
                Accessible.name: card.strings.chooseFolder + " " + card.strings.saveFolder
                onClicked: card.pickSaveFolder()
            }
            SecondaryCapsuleButton {
                objectName: "resetFolder"
                visible: card.hasSaveFolder
                compact: true
                text: card.strings.resetDefault
                Accessible.name: card.strings.resetDefault + " " + card.strings.saveFolder
                onClicked: card.settings.resetSaveDirectory()
            }
        }
        SettingsDivider {}
        RowLayout {
            Layout.fillWidth: true
            spacing: Look.space.items
            SettingsRowLabel {
                title: card.strings.requirePin
            }
            Item { Layout.fillWidth: true }
            GlassTextField {
                objectName: "pinField"
                Layout.fillWidth: true
                Layout.preferredWidth: 160
                Layout.maximumWidth: 160
                Layout.minimumWidth: 96
                cornerRadius: Look.radius.field
                // Typed characters stay readable: the PIN is shared with the sender.
                placeholderText: card.strings.pinPlaceholder
                // What the empty field shows.
                Accessible.description: placeholderText
                text: card.pinDraft
                onTextEdited: card.pinDraft = text
                Accessible.name: card.strings.requirePin
                Keys.onReturnPressed: card.commitPin()
                Keys.onEnterPressed: card.commitPin()
            }
            SecondaryCapsuleButton {
                objectName: "pinSave"
                compact: true
                text: card.strings.save
                Accessible.name: card.strings.save + " " + card.strings.requirePin
                onClicked: card.commitPin()
            }
        }
    }
}
