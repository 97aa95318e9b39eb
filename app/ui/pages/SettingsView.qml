import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zelvo.Ui

// The Settings page: four cards (General, Receive, Network, About) that edit
// store.settings in place. Every change is written through at once: a new
// record is assigned as a whole, saved, the appearance re-applied and, for
// the six fields that configure the receive server or discovery, the network
// services restarted. Text fields edit drafts that are committed only by
// Return or their Save button; the drafts are refilled from the settings
// every time the page comes on screen.
//
// Requests to the main view: none. The About card drives `updater` (the
// update manager) itself and opens the maker's pages in the browser.
ScrollView {
    id: page

    required property var store
    // The update manager: currentVersion and checkForUpdates(isManual).
    required property var updater

    readonly property var strings: store.strings

    property string aliasDraft: ""
    property string pinDraft: ""
    property string portDraft: ""
    property string multicastDraft: ""

    // Runs the folder picker and hands the chosen folder's URL to `done`; a
    // cancelled picker calls nothing. Tests put a script here.
    property var chooseFolder: function (done) {
        const dialog = folderDialogComponent.createObject(page);
        dialog.accepted.connect(function () {
            done(dialog.selectedFolder);
            dialog.destroy();
        });
        dialog.rejected.connect(function () { dialog.destroy(); });
        dialog.open();
    }
    // The maker's pages as the application configures them; anything but a
    // web address falls back to the built-in ones.
    property string websiteUrl: ""
    property string supportUrl: ""
    // Opens an address in the browser; tests put a recorder here.
    property var openUrl: function (url) { Qt.openUrlExternally(url); }

    // The write-through of one setting. The value is never compared with the
    // stored one: writing the same value saves (and restarts) again.
    function writeSetting(field, value) {
        const copy = Object.assign({}, store.settings);
        copy[field] = value;
        store.settings = copy;
        store.saveSettings(copy);
        store.applyThemeAppearance();
        if (PageLogic.restartsNetworkServices(field))
            store.restartNetworkServices(true);
    }
    function fillDrafts() {
        aliasDraft = store.settings.alias;
        pinDraft = store.settings.receivePin;
        portDraft = String(store.settings.port);
        multicastDraft = store.settings.multicastGroup;
    }
    function commitAlias() {
        const name = PageLogic.trimDraft(aliasDraft);
        if (name.length > 0)
            writeSetting("alias", name);
    }
    function randomAlias() {
        const name = store.generateFriendlyAlias();
        aliasDraft = name;
        writeSetting("alias", name);
    }
    function commitPin() {
        writeSetting("receivePin", PageLogic.trimDraft(pinDraft));
    }
    function commitPort() {
        const port = PageLogic.portFromDraft(portDraft);
        if (port > 0)
            writeSetting("port", port);
        else
            portDraft = String(store.settings.port);
    }
    function commitMulticast() {
        const group = PageLogic.trimDraft(multicastDraft);
        if (group.length > 0)
            writeSetting("multicastGroup", group);
    }
    function pickSaveFolder() {
        chooseFolder(function (url) {
            const path = PageLogic.localPath(url);
            if (path.length > 0)
                writeSetting("saveDirectoryPath", path);
        });
    }
    function resetSaveFolder() {
        writeSetting("saveDirectoryPath", null);
    }

    function fillWhenShown() {
        if (visible)
            fillDrafts();
    }
    Component.onCompleted: fillWhenShown()
    onVisibleChanged: fillWhenShown()

    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 44
    Accessible.role: Accessible.Pane
    Accessible.name: strings.tabSettings
    ScrollBar.vertical: ScrollBar {
        parent: page
        x: page.mirrored ? 0 : page.width - width
        y: page.topPadding
        height: page.availableHeight
        active: page.ScrollBar.horizontal.active
        Accessible.name: page.strings.tabSettings
    }
    ScrollBar.horizontal: ScrollBar {
        parent: page
        visible: false
        Accessible.name: page.strings.tabSettings
    }

    Component {
        id: folderDialogComponent
        FolderDialog {}
    }

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: page.availableWidth - 44
        spacing: 18

        SettingsGeneralCard {
            Layout.fillWidth: true
            page: page
        }
        SettingsReceiveCard {
            Layout.fillWidth: true
            page: page
        }
        SettingsNetworkCard {
            Layout.fillWidth: true
            page: page
        }
        SettingsAboutCard {
            Layout.fillWidth: true
            strings: page.strings
            updater: page.updater
            websiteUrl: page.websiteUrl
            supportUrl: page.supportUrl
            openUrl: page.openUrl
        }
    }
}
