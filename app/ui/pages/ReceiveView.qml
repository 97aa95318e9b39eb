pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// The Receive page: whether this device can be reached, its name, the short
// address tags and the copyable receive address, and the ways to the
// history, the browser upload and the local addresses.
//
// The page presents nothing itself; the main view opens the sheets on its
// requests:
//   openWebReceive()  the web share sheet in its receive-from-web context
//   openHistory()     the receive history sheet
//   openIpPopover()   the local addresses sheet
ScrollView {
    id: page

    required property ZelvoStore store

    signal openWebReceive()
    signal openHistory()
    signal openIpPopover()

    readonly property appStrings strings: store.window.strings
    readonly property bool dark: Look.dark
    readonly property bool online: store.network.serverRunning
    readonly property bool receivesFromWeb: store.network.webShareMode === Zelvo.WebShareMode.upload
    // Derived on every change of the store; kept nowhere else.
    readonly property string receiveUrl: store.network.receiveUrl

    function copyAddress() {
        if (receiveUrl.length === 0)
            return;
        // The store replaces the clipboard's content and confirms with the
        // "Copied" toast.
        store.window.copyText(receiveUrl);
    }

    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 44
    Accessible.role: Accessible.Pane
    Accessible.name: strings.tabReceive
    ScrollBar.vertical: ScrollBar {
        parent: page
        x: page.mirrored ? 0 : page.width - width
        y: page.topPadding
        height: page.availableHeight
        active: page.ScrollBar.horizontal.active
        Accessible.name: page.strings.tabReceive
    }
    ScrollBar.horizontal: ScrollBar {
        parent: page
        visible: false
        Accessible.name: page.strings.tabReceive
    }

    ColumnLayout {
        id: column
        width: page.availableWidth - 44
        x: 22
        y: 22
        spacing: Look.space.page

        // Status header.
        RowLayout {
            Layout.fillWidth: true

            OnlineStatusPill {
                objectName: "statusPill"
                isOnline: page.online
                port: page.store.network.boundPort
                onlineText: page.strings.online
                offlineText: page.strings.offline
                onTap: page.openIpPopover()
            }
            Item { Layout.fillWidth: true }
            PageButton {
                id: historyButton
                objectName: "historyButton"
                text: page.strings.receiveHistory
                onClicked: page.openHistory()
                leftPadding: 14
                rightPadding: 14
                topPadding: 8
                bottomPadding: 8
                contentItem: SymbolLabel {
                    symbol: "clock.arrow.circlepath"
                    symbolSize: 14.5
                    text: historyButton.text
                    font.pixelSize: Look.type.body // 13.5, rounded
                    font.weight: Font.DemiBold
                    spacing: Look.space.chip
                }
                background: MirrorGlass {
                    interactive: true
                    hovered: historyButton.hovered
                }
            }
        }

        // Identity card.
        SurfaceCard {
            Layout.fillWidth: true
            padding: 30
            cornerRadius: Look.radius.card

            ColumnLayout {
                width: parent.width
                spacing: Look.space.section

                ZelvoEmblem {
                    objectName: "emblem"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4
                    Layout.preferredWidth: size
                    Layout.preferredHeight: size
                    size: 122
                    isOnline: page.online
                    animate: page.store.appSettings.animations
                }
                PageText {
                    objectName: "aliasText"
                    Layout.fillWidth: true
                    text: page.store.appSettings.alias
                    textFormat: Text.PlainText
                    font.pixelSize: Look.type.display
                    font.bold: true
                    color: Look.primaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                }
                Flow {
                    id: addressRow
                    objectName: "addressRow"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: parent.width
                    Layout.preferredWidth: Math.min(parent.width, naturalWidth)
                    readonly property real naturalWidth: {
                        let sum = 0;
                        for (let i = 0; i < children.length; ++i) {
                            const child = children[i];
                            if (child.visible && child.implicitWidth > 0)
                                sum += child.implicitWidth + spacing;
                        }
                        return Math.max(0, sum - spacing);
                    }
                    spacing: Look.space.controls

                    // One tag per local address: a short, fixed list.
                    Repeater {
                        model: PageLogic.addressTags(page.store.network.localIps)
                        AddressTag {}
                    }
                    UrlCopyPill {
                        objectName: "addressPill"
                        visible: page.receiveUrl.length > 0
                        width: visible ? Math.min(implicitWidth, page.availableWidth - 104) : 0
                        url: page.receiveUrl
                        tooltip: page.strings.copied
                        fullWidth: false
                        onCopy: page.copyAddress()
                    }
                }
                PageText {
                    objectName: "receiveHint"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 460
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    text: page.strings.receiveHint
                    font.pixelSize: Look.type.body // 13.5, rounded
                    color: Look.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                PageText {
                    objectName: "serverError"
                    visible: page.store.network.hasServerError
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    text: page.store.network.serverError
                    textFormat: Text.PlainText
                    font.pixelSize: Look.type.footnote // 12.5, rounded
                    font.weight: Font.Medium
                    color: Look.red
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }
        }

        // Receive-from-web entry.
        PageButton {
            id: webButton
            objectName: "webReceiveButton"
            Layout.fillWidth: true
            text: page.strings.receiveFromWeb
            Accessible.description: page.strings.receiveFromWebSub
                                    + (page.receivesFromWeb ? ", " + page.strings.online : "")
            padding: 16
            onClicked: page.openWebReceive()
            background: MirrorGlass {
                radius: Look.radius.panel
                interactive: true
                hovered: webButton.hovered
            }
            contentItem: RowLayout {
                spacing: Look.space.section
                IconSquareBadge {
                    icon: "globe"
                    size: 46
                    cornerRadius: Look.radius.badgeLarge
                    tintColor: Look.emerald
                }
                ColumnLayout {
                    spacing: Look.space.lines
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: page.strings.receiveFromWeb
                        textFormat: Text.PlainText
                        font.pixelSize: Look.type.headline
                        font.bold: true
                        color: Look.primaryText
                        elide: Text.ElideRight
                        Accessible.ignored: true
                    }
                    Text {
                        Layout.fillWidth: true
                        text: page.strings.receiveFromWebSub
                        textFormat: Text.PlainText
                        font.pixelSize: Look.type.footnote
                        color: Look.secondaryText
                        elide: Text.ElideRight
                        Accessible.ignored: true
                    }
                }
                WebOnlineBadge {
                    objectName: "webOnlineBadge"
                    visible: page.receivesFromWeb
                    text: page.strings.online
                    dark: page.dark
                }
                SymbolIcon {
                    name: "chevron.right"
                    size: 15
                    font.weight: Font.DemiBold
                    color: Look.secondaryText
                }
            }
        }
    }

    // A short address tag ("#135") on glass.
    component AddressTag: Item {
        id: tag
        required property string modelData
        objectName: "addressTag"
        implicitWidth: tagText.implicitWidth + 28
        implicitHeight: tagText.implicitHeight + 16
        width: implicitWidth
        height: implicitHeight
        Accessible.role: Accessible.StaticText
        Accessible.name: modelData
        MirrorGlass {
            anchors.fill: parent
        }
        Text {
            id: tagText
            anchors.centerIn: parent
            text: tag.modelData
            textFormat: Text.PlainText
            font.pixelSize: Look.type.body
            font.weight: Font.DemiBold
            color: Look.primaryText
            Accessible.ignored: true
        }
    }
    // "Online" on an emerald capsule, while a browser share receives.
    component WebOnlineBadge: Item {
        id: badge
        property string text
        property bool dark: false
        implicitWidth: badgeText.implicitWidth + 18
        implicitHeight: badgeText.implicitHeight + 8
        MirrorGlass {
            anchors.fill: parent
            tint: Look.alpha(Look.emerald, badge.dark ? 0.24 : 0.14)
        }
        Text {
            id: badgeText
            anchors.centerIn: parent
            text: badge.text
            textFormat: Text.PlainText
            font.pixelSize: Look.type.caption
            font.weight: Font.DemiBold
            color: badge.dark ? Look.emeraldSoftDark : Look.emerald
            Accessible.ignored: true
        }
    }
}
