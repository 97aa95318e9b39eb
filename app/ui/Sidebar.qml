pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Zelvo.Ui

// The left column of the window: the product's mark and name, the three page
// buttons (Send carries the size of the selection), the pill that reopens a
// running browser share, and the footer with this device's name, address and
// server state, which opens the local addresses.
Item {
    id: sidebar

    required property ZelvoStore store
    // Asks the main view for one of its own sheets (Sheets.ActiveSheet: the
    // web share sheet in either context, or the local addresses).
    signal sheetRequested(int sheet)

    readonly property appStrings strings: store.window.strings
    readonly property bool dark: Look.dark
    readonly property bool online: store.network.serverRunning
    readonly property color accent: dark ? Look.emeraldSoftDark : Look.emerald
    readonly property int webShareMode: store.network.webShareMode
    readonly property int selectionCount: store.selection.selectedItems.count
    readonly property int currentTab: store.window.currentTab
    readonly property string firstAddress: store.network.localIps.length > 0
        ? store.network.localIps[0] + ":" + store.network.boundPort : ""

    // The application's icon when there is one ("" otherwise).
    readonly property url iconSource: appIcon.status === Image.Ready ? appIcon.source : ""

    implicitWidth: 240

    Accessible.role: Accessible.Pane
    Accessible.name: "Sidebar"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: the application's icon (the emblem when there is none) and name.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            // The window keeps its title bar here, so the header needs no room
            // for window buttons above it.
            Layout.topMargin: 20
            Layout.bottomMargin: 16
            spacing: Look.space.entries

            Item {
                Layout.preferredWidth: 42
                Layout.preferredHeight: 42

                Image {
                    id: appIcon
                    objectName: "appIcon"
                    anchors.fill: parent
                    source: "qrc:/zelvo/zelvo.svg"
                    sourceSize.width: 96
                    sourceSize.height: 96
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                    scale: 1.08
                    visible: status === Image.Ready
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Zelvo"
                }
                ZelvoEmblem {
                    objectName: "headerEmblem"
                    anchors.centerIn: parent
                    size: 42
                    isOnline: sidebar.online
                    animate: false
                    visible: appIcon.status !== Image.Ready
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Look.space.lines
                Text {
                    Layout.fillWidth: true
                    text: "Zelvo"
                    textFormat: Text.PlainText
                    font.pixelSize: Look.type.title2
                    font.weight: Font.Bold
                    color: Look.primaryText
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "tagline"
                    Layout.fillWidth: true
                    text: sidebar.strings.sidebarTagline
                    textFormat: Text.PlainText
                    font.pixelSize: Look.type.caption
                    color: Look.secondaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 14
            Layout.preferredHeight: 1
            color: sidebar.dark ? Look.white(0.1) : Look.black(0.1)
            opacity: 0.45
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: Look.space.label

            SidebarNavButton {
                objectName: "navReceive"
                Layout.fillWidth: true
                symbol: "arrow.down.circle"
                activeSymbol: "arrow.down.circle.fill"
                title: sidebar.strings.tabReceive
                selected: sidebar.currentTab === Zelvo.MainTab.receive
                onClicked: sidebar.store.window.selectTab(Zelvo.MainTab.receive)
            }
            SidebarNavButton {
                objectName: "navSend"
                Layout.fillWidth: true
                symbol: "paperplane"
                activeSymbol: "paperplane.fill"
                title: sidebar.strings.tabSend
                badge: sidebar.selectionCount > 0 ? sidebar.selectionCount : -1
                selected: sidebar.currentTab === Zelvo.MainTab.send
                onClicked: sidebar.store.window.selectTab(Zelvo.MainTab.send)
            }
            SidebarNavButton {
                objectName: "navSettings"
                Layout.fillWidth: true
                symbol: "gearshape"
                activeSymbol: "gearshape.fill"
                title: sidebar.strings.tabSettings
                selected: sidebar.currentTab === Zelvo.MainTab.settings
                onClicked: sidebar.store.window.selectTab(Zelvo.MainTab.settings)
            }
        }

        Item {
            Layout.fillHeight: true
        }

        // Reopens the browser share while one runs.
        T.Button {
            id: webSharePill
            objectName: "webSharePill"
            readonly property bool receiving: sidebar.webShareMode === Zelvo.WebShareMode.upload
            visible: sidebar.webShareMode !== Zelvo.WebShareMode.off
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: 10
            leftPadding: 12
            rightPadding: 12
            topPadding: 8
            bottomPadding: 8
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            text: receiving ? sidebar.strings.webReceiveTitle : sidebar.strings.webSendTitle
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: if (enabled) webSharePill.clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: sidebar.sheetRequested(receiving ? Sheets.ActiveSheet.webShareReceive : Sheets.ActiveSheet.webShareSend)

            contentItem: RowLayout {
                spacing: Look.space.items
                SymbolIcon {
                    name: "globe"
                    size: 13 // 12.5, rounded: pixel sizes are whole
                    font.weight: Font.DemiBold
                    color: sidebar.accent
                }
                Text {
                    Layout.fillWidth: true
                    text: webSharePill.text
                    textFormat: Text.PlainText
                    font.pixelSize: Look.type.caption
                    font.weight: Font.DemiBold
                    color: Look.primaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.ignored: true
                }
                Rectangle {
                    implicitWidth: 7
                    implicitHeight: 7
                    radius: width / 2
                    color: Look.emeraldSoftDark
                }
            }
            background: Item {
                MirrorGlass {
                    radius: Look.radius.sheet
                    interactive: true
                    hovered: webSharePill.hovered
                    tint: Look.alpha(Look.emerald, sidebar.dark ? 0.22 : 0.12)
                }
                FocusRing {
                    visible: webSharePill.visualFocus
                    cornerRadius: Look.radius.sheet
                }
            }
        }

        // Status footer: this device, its address and whether its server runs.
        T.Button {
            id: footer
            objectName: "statusFooter"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: 14
            leftPadding: 11
            rightPadding: 11
            topPadding: 10
            bottomPadding: 10
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            text: sidebar.store.appSettings.alias
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            // Named by the device it stands for; its address and the server's
            // state follow in the tree.
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.description: sidebar.online ? sidebar.strings.online : sidebar.strings.offline
            Accessible.onPressAction: if (enabled) footer.clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: sidebar.sheetRequested(Sheets.ActiveSheet.localIps)

            contentItem: RowLayout {
                spacing: Look.space.controls

                Rectangle {
                    objectName: "statusTile"
                    implicitWidth: 32
                    implicitHeight: 32
                    radius: Look.radius.statusTile
                    color: sidebar.online ? Look.alpha(Look.emerald, sidebar.dark ? 0.22 : 0.13)
                                          : Look.alpha(Look.red, 0.14)
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "laptopcomputer"
                        size: 15
                        font.weight: Font.DemiBold
                        color: sidebar.online ? sidebar.accent : Look.red
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Look.space.lines
                    Text {
                        objectName: "footerAlias"
                        Layout.fillWidth: true
                        text: footer.text
                        textFormat: Text.PlainText
                        font.pixelSize: Look.type.body // 13.5, rounded: pixel sizes are whole
                        font.weight: Font.Bold
                        color: Look.primaryText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "footerAddress"
                        Layout.fillWidth: true
                        visible: sidebar.firstAddress !== ""
                        text: sidebar.firstAddress
                        textFormat: Text.PlainText
                        font.pixelSize: Look.type.caption // 11.5, rounded: pixel sizes are whole
                        font.family: "monospace"
                        color: Look.secondaryText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Item {
                    implicitWidth: 8
                    implicitHeight: 8
                    Layout.leftMargin: 4
                    Rectangle {
                        objectName: "statusDot"
                        anchors.fill: parent
                        radius: width / 2
                        color: sidebar.online ? Look.emeraldSoftDark : Look.red
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 8 + 3
                        height: width
                        radius: width / 2
                        color: Look.clear
                        border.width: 3
                        border.color: Look.alpha(sidebar.online ? Look.emeraldSoftDark : Look.red, 0.32)
                    }
                }
            }
            background: Item {
                MirrorGlass {
                    radius: Look.radius.row
                    interactive: true
                    hovered: footer.hovered
                }
                FocusRing {
                    visible: footer.visualFocus
                    cornerRadius: Look.radius.row
                }
            }
        }
    }
}
