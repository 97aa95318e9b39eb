import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Zelvo.Ui

// The one window of the application, with its menus and shortcuts. The
// executable hands it the store, the update manager and the maker's web
// addresses; files opened with the application arrive through openUrls().
ApplicationWindow {
    id: window

    // The application state; null only in a build without it.
    required property var store
    property var updateManager: null
    property string websiteUrl: ""
    property string supportUrl: ""

    readonly property var content: contentLoader.item
    readonly property bool dark: store ? store.resolvedColorScheme === "dark" : false
    readonly property bool glass: store ? store.settings.useLiquidGlass : true

    title: "Zelvo"
    width: 940
    height: 640
    minimumWidth: 780
    minimumHeight: 540
    visible: true
    color: glass ? (dark ? Look.rgb(30, 30, 32) : Look.rgb(249, 250, 252))
                 : (dark ? Look.rgb(36, 36, 38) : Look.rgb(249, 250, 252))
    // The controls' own colours (menu bar, menus) follow the scheme too.
    palette.window: color
    palette.windowText: dark ? "white" : "black"
    palette.base: dark ? Look.rgb(44, 44, 46) : "white"
    palette.text: dark ? "white" : "black"
    palette.button: color
    palette.buttonText: dark ? "white" : "black"
    palette.mid: dark ? Look.rgb(72, 72, 76) : Look.rgb(200, 200, 204)

    // Nothing of the window loops while it is off screen (hidden, unmapped or
    // minimised).
    WindowPresence {
        id: presence
        window: window
    }
    Binding { target: Look; property: "windowShown"; value: presence.shown }

    // A menu entry that shows its key binding beside its name, as desktop
    // menus do.
    component ShortcutMenuItem: MenuItem {
        id: entry
        readonly property string keys: action && action.keys !== undefined ? action.keys : ""
        Accessible.name: text
        contentItem: Item {
            implicitWidth: label.implicitWidth + binding.implicitWidth + 32
            implicitHeight: label.implicitHeight
            Text {
                id: label
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                font: entry.font
                color: entry.highlighted ? entry.palette.highlightedText : entry.palette.text
                opacity: entry.enabled ? 1 : 0.45
            }
            Text {
                id: binding
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: entry.keys !== ""
                text: entry.keys
                font: entry.font
                color: entry.highlighted ? entry.palette.highlightedText : entry.palette.text
                opacity: entry.enabled ? 0.6 : 0.3
            }
        }
    }

    // Files handed to the application (first launch or a later one): the
    // window comes to the front and the store takes them as a drop. An empty
    // list only brings the window forward.
    function openUrls(urls) {
        window.show();
        window.raise();
        window.requestActivate();
        if (store)
            store.receiveDroppedUrls(Array.prototype.slice.call(urls || []));
    }

    // Opens a link in the default browser (tests put a recorder here).
    property var openExternally: function (url) { return Qt.openUrlExternally(url); }

    // The menu's actions by name (tests trigger them as the menu would).
    readonly property var menuActions: ({
        about: aboutAction, checkForUpdates: checkForUpdatesAction, quit: quitAction,
        receive: receiveAction, send: sendAction, settings: settingsAction,
        help: helpAction, support: supportAction
    })

    // The maker's addresses come from the settings: only a web link is opened,
    // never another kind of address.
    function openWebAddress(address) {
        const text = String(address || "").trim();
        if (!/^https?:\/\/[^\s\/?#]+(?:[\/?#]\S*)?$/i.test(text))
            return false;
        return window.openExternally(text);
    }

    function showAbout() {
        if (content)
            content.showAbout();
    }

    function checkForUpdates() {
        if (updateManager)
            updateManager.checkForUpdates(true);
    }

    function showTab(tab) {
        if (store)
            store.currentTab = tab;
    }

    Component.onCompleted: {
        // The pages show the same maker's addresses as the Help menu.
        PageLogic.configureMakerAddresses(websiteUrl || null, supportUrl || null);
        if (store)
            store.applyThemeAppearance();
    }

    // A change of the glass switch re-applies the theme.
    QtObject {
        readonly property bool glass: window.glass
        onGlassChanged: {
            if (window.store)
                window.store.applyThemeAppearance();
        }
    }

    // Closing the window ends the application; a request still waiting for an
    // answer is declined first, so the peer hears back.
    onClosing: {
        if (content)
            content.declinePendingRequest();
    }

    menuBar: MenuBar {
        objectName: "menuBar"
        Accessible.role: Accessible.MenuBar
        Accessible.name: "Menu bar"

        Menu {
            delegate: ShortcutMenuItem {}
            width: 240
            title: "Zelvo"
            Action {
                id: aboutAction
                objectName: "aboutAction"
                text: "About Zelvo"
                onTriggered: window.showAbout()
            }
            MenuSeparator {}
            Action {
                id: checkForUpdatesAction
                objectName: "checkForUpdatesAction"
                text: "Check for Updates\u2026"
                enabled: window.updateManager !== null
                onTriggered: window.checkForUpdates()
            }
            MenuSeparator {}
            Action {
                id: quitAction
                objectName: "quitAction"
                readonly property string keys: "Ctrl+Q"
                text: "Quit"
                shortcut: StandardKey.Quit
                onTriggered: window.close()
            }
        }
        Menu {
            delegate: ShortcutMenuItem {}
            width: 240
            title: "View"
            Action {
                id: receiveAction
                objectName: "receiveAction"
                readonly property string keys: "Ctrl+1"
                text: "Receive"
                shortcut: "Ctrl+1"
                onTriggered: window.showTab("receive")
            }
            Action {
                id: sendAction
                objectName: "sendAction"
                readonly property string keys: "Ctrl+2"
                text: "Send"
                shortcut: "Ctrl+2"
                onTriggered: window.showTab("send")
            }
            Action {
                id: settingsAction
                objectName: "settingsAction"
                readonly property string keys: "Ctrl+,"
                text: "Settings"
                shortcut: "Ctrl+,"
                onTriggered: window.showTab("settings")
            }
        }
        Menu {
            delegate: ShortcutMenuItem {}
            width: 240
            title: "Help"
            Action {
                id: helpAction
                objectName: "helpAction"
                text: "Zelvo Help"
                onTriggered: window.openWebAddress(window.websiteUrl)
            }
            MenuSeparator {}
            Action {
                id: supportAction
                objectName: "supportAction"
                text: "Donate / Support\u2026"
                onTriggered: window.openWebAddress(window.supportUrl)
            }
        }
    }

    Loader {
        id: contentLoader
        anchors.fill: parent
        active: window.store !== null && window.store !== undefined
        sourceComponent: MainContentView {
            store: window.store
            updateManager: window.updateManager
            websiteUrl: window.websiteUrl
            supportUrl: window.supportUrl
        }
    }
    Text {
        anchors.centerIn: parent
        visible: !contentLoader.active
        text: "This build of Zelvo has no application state."
        color: Look.secondaryText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
