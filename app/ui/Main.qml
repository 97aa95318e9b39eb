pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Zelvo.Ui

// The one window of the application, with its menus and shortcuts. The
// executable hands it the store, the update manager and the maker's web
// addresses; files opened with the application arrive through the store
// (its window part's urlsOpened).
ApplicationWindow {
    id: window

    // The application state.
    required property ZelvoStore store
    // The self-updater; null in a build without it.
    property UpdateManager updateManager: null
    property string websiteUrl: ""
    property string supportUrl: ""

    readonly property MainContentView content: contentView
    readonly property bool dark: store.window.dark
    readonly property bool glass: store.appSettings.useLiquidGlass

    title: "Zelvo"
    width: 940
    height: 640
    minimumWidth: 780
    minimumHeight: 540
    visible: true
    color: glass ? (dark ? Look.windowGlassDark : Look.windowLight)
                 : (dark ? Look.windowPlainDark : Look.windowLight)
    // The controls' own colours (menu bar, menus) follow the scheme too.
    palette.window: color
    palette.windowText: dark ? Look.white(1) : Look.black(1)
    palette.base: dark ? Look.controlBaseDark : Look.white(1)
    palette.text: dark ? Look.white(1) : Look.black(1)
    palette.button: color
    palette.buttonText: dark ? Look.white(1) : Look.black(1)
    palette.mid: dark ? Look.controlMidDark : Look.controlMidLight

    // Nothing of the window loops while it is off screen (hidden, unmapped or
    // minimised).
    WindowPresence {
        id: presence
        window: window
    }
    Binding { target: Look; property: "windowShown"; value: presence.shown }

    // A menu of the menu bar: assistive tools open it as a click does.
    component BarItem: MenuBarItem {
        id: barItem
        Accessible.role: Accessible.MenuItem
        Accessible.name: menu ? menu.title : ""
        Accessible.onPressAction: if (enabled) barItem.clicked()
    }

    // A menu entry that shows its key binding beside its name, as desktop
    // menus do. Assistive tools trigger it as a click does.
    component ShortcutMenuItem: MenuItem {
        id: entry
        readonly property string keys: action && action.shortcut ? String(action.shortcut) : ""
        Accessible.role: Accessible.MenuItem
        Accessible.name: text
        Accessible.description: keys
        Accessible.onPressAction: {
            if (!enabled)
                return;
            // The action runs, and the menu closes as after a click.
            if (action)
                action.trigger(entry);
            else
                entry.clicked();
        }
        contentItem: EntryLabel {
            text: entry.text
            keys: entry.keys
            font: entry.font
            color: entry.highlighted ? entry.palette.highlightedText : entry.palette.text
            enabled: entry.enabled
        }
    }
    component EntryLabel: Item {
        id: label
        property string text
        property string keys
        property font font
        property color color
        implicitWidth: name.implicitWidth + binding.implicitWidth + 32
        implicitHeight: name.implicitHeight
        Text {
            id: name
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: label.text
            textFormat: Text.PlainText
            font: label.font
            color: label.color
            opacity: label.enabled ? 1 : 0.45
            Accessible.ignored: true
        }
        Text {
            id: binding
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: label.keys !== ""
            text: label.keys
            textFormat: Text.PlainText
            font: label.font
            color: label.color
            opacity: label.enabled ? 0.6 : 0.3
            Accessible.ignored: true
        }
    }

    // Files handed to the application (first launch or a later one): the
    // window comes to the front before the store takes them as a drop.
    Connections {
        target: window.store.window
        function onUrlsOpened() {
            window.show();
            window.raise();
            window.requestActivate();
        }
    }

    // The menu's actions by name (tests trigger them as the menu would).
    readonly property var menuActions: ({
        about: aboutAction, checkForUpdates: checkForUpdatesAction, quit: quitAction,
        receive: receiveAction, send: sendAction, settings: settingsAction,
        help: helpAction, support: supportAction
    })

    function showAbout() {
        contentView.showAbout();
    }

    function checkForUpdates() {
        if (updateManager)
            updateManager.checkForUpdates(true);
    }

    function showTab(tab: int) {
        store.window.selectTab(tab);
    }

    Component.onCompleted: store.window.applyThemeAppearance()

    // A change of the glass switch re-applies the theme.
    onGlassChanged: store.window.applyThemeAppearance()

    // Closing the window ends the application; a request still waiting for an
    // answer is declined first, so the peer hears back.
    onClosing: contentView.declinePendingRequest()

    menuBar: MenuBar {
        objectName: "menuBar"
        Accessible.role: Accessible.MenuBar
        Accessible.name: "Menu bar"
        delegate: BarItem {}

        Menu {
            objectName: "zelvoMenu"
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
                text: "Quit"
                shortcut: "Ctrl+Q"
                onTriggered: window.close()
            }
        }
        Menu {
            objectName: "viewMenu"
            delegate: ShortcutMenuItem {}
            width: 240
            title: "View"
            Action {
                id: receiveAction
                objectName: "receiveAction"
                text: "Receive"
                shortcut: "Ctrl+1"
                onTriggered: window.showTab(Zelvo.MainTab.receive)
            }
            Action {
                id: sendAction
                objectName: "sendAction"
                text: "Send"
                shortcut: "Ctrl+2"
                onTriggered: window.showTab(Zelvo.MainTab.send)
            }
            Action {
                id: settingsAction
                objectName: "settingsAction"
                text: "Settings"
                shortcut: "Ctrl+,"
                onTriggered: window.showTab(Zelvo.MainTab.settings)
            }
        }
        Menu {
            objectName: "helpMenu"
            delegate: ShortcutMenuItem {}
            width: 240
            title: "Help"
            Action {
                id: helpAction
                objectName: "helpAction"
                text: "Zelvo Help"
                onTriggered: PageLogic.openWebAddress(window.websiteUrl)
            }
            MenuSeparator {}
            Action {
                id: supportAction
                objectName: "supportAction"
                text: "Donate / Support\u2026"
                onTriggered: PageLogic.openWebAddress(window.supportUrl)
            }
        }
    }

    MainContentView {
        id: contentView
        anchors.fill: parent
        store: window.store
        updateManager: window.updateManager
        websiteUrl: window.websiteUrl
        supportUrl: window.supportUrl
    }
}
