pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// The Settings page: four cards (General, Receive, Network, About) that edit
// the settings in place. Every change is written through at once by the
// field's own operation of store.appSettings: published, saved, the
// appearance re-applied and, for the six fields that configure the receive
// server or discovery, the network services restarted. Text fields edit
// drafts that are committed only by Return or their Save button; the drafts
// are refilled from the settings every time the page comes on screen.
//
// Requests to the main view: none. The About card drives the update manager
// itself and opens the maker's pages in the browser.
ScrollView {
    id: page

    required property ZelvoStore store
    // The self-updater (null in a build without it): its version and manual
    // check.
    property UpdateManager updateManager: null
    // The maker's pages as the application configures them; anything but a
    // web address falls back to the built-in ones.
    property string websiteUrl: ""
    property string supportUrl: ""

    readonly property appStrings strings: store.window.strings
    readonly property SettingsState settings: store.appSettings

    // What the four text fields show and edit; refilled from the settings
    // each time the page comes on screen.
    property alias aliasDraft: receiveCard.aliasDraft
    property alias pinDraft: receiveCard.pinDraft
    property alias portDraft: networkCard.portDraft
    property alias multicastDraft: networkCard.multicastDraft

    function fillDrafts() {
        receiveCard.fillDrafts();
        networkCard.fillDrafts();
    }
    // A folder chosen in the save-folder picker.
    function useSaveFolder(url: url) {
        receiveCard.useSaveFolder(url);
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

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: page.availableWidth - 44
        spacing: Look.space.page

        SettingsGeneralCard {
            Layout.fillWidth: true
            settings: page.settings
            strings: page.strings
        }
        SettingsReceiveCard {
            id: receiveCard
            Layout.fillWidth: true
            settings: page.settings
            strings: page.strings
        }
        SettingsNetworkCard {
            id: networkCard
            Layout.fillWidth: true
            settings: page.settings
            strings: page.strings
        }
        SettingsAboutCard {
            Layout.fillWidth: true
            strings: page.strings
            updateManager: page.updateManager
            fallbackVersion: page.store.window.appVersion
            websiteUrl: page.websiteUrl
            supportUrl: page.supportUrl
        }
    }
}
