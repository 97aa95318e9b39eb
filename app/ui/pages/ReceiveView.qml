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

    required property var store

    signal openWebReceive()
    signal openHistory()
    signal openIpPopover()

    readonly property var strings: store.strings
    readonly property bool dark: Look.dark
    // Derived on every change of the store; kept nowhere else.
    readonly property string receiveUrl: PageLogic.receiveUrl(store.settings.useHttps, store.localIps,
                                                              store.boundPort)
    readonly property var addressTags: PageLogic.addressTags(store.localIps)

    function copyAddress() {
        if (receiveUrl.length === 0)
            return;
        // The store replaces the clipboard's content and confirms with the
        // "Copied" toast.
        store.copyText(receiveUrl);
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
        spacing: 18

        // Status header.
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 0

            OnlineStatusPill {
                objectName: "statusPill"
                isOnline: page.store.serverRunning
                port: page.store.boundPort
                strings: page.strings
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
                contentItem: Row {
                    spacing: 7
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "clock.arrow.circlepath"
                        size: 14.5
                        font.weight: Font.DemiBold
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.strings.receiveHistory
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: Look.primaryText
                    }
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
            cornerRadius: 20

            ColumnLayout {
                width: parent.width
                spacing: 14

                ZelvoEmblem {
                    objectName: "emblem"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4
                    Layout.preferredWidth: size
                    Layout.preferredHeight: size
                    size: 122
                    isOnline: page.store.serverRunning
                    animate: page.store.settings.animations
                }
                Text {
                    objectName: "aliasText"
                    Layout.fillWidth: true
                    text: page.store.settings.alias
                    textFormat: Text.PlainText
                    font.pixelSize: 24
                    font.bold: true
                    color: Look.primaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Flow {
                    id: addressRow
                    objectName: "addressRow"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: parent.width
                    Layout.preferredWidth: Math.min(parent.width, naturalWidth)
                    readonly property real naturalWidth: {
                        var sum = 0;
                        for (var i = 0; i < children.length; ++i)
                            if (children[i].visible && children[i].implicitWidth > 0)
                                sum += children[i].implicitWidth + spacing;
                        return Math.max(0, sum - spacing);
                    }
                    spacing: 10

                    Repeater {
                        model: page.addressTags
                        Item {
                            required property string modelData
                            implicitWidth: tagText.implicitWidth + 28
                            implicitHeight: tagText.implicitHeight + 16
                            width: implicitWidth
                            height: implicitHeight
                            objectName: "addressTag"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData
                            MirrorGlass {
                                anchors.fill: parent
                            }
                            Text {
                                id: tagText
                                anchors.centerIn: parent
                                text: parent.modelData
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: Look.primaryText
                            }
                        }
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
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 460
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    text: page.strings.receiveHint
                    font.pixelSize: 14 // 13.5, rounded
                    color: Look.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "serverError"
                    visible: page.store.serverError !== null && page.store.serverError !== undefined
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    text: visible ? String(page.store.serverError) : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 13 // 12.5, rounded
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
            padding: 16
            onClicked: page.openWebReceive()
            background: MirrorGlass {
                radius: 18
                interactive: true
                hovered: webButton.hovered
            }
            contentItem: RowLayout {
                spacing: 14
                IconSquareBadge {
                    icon: "globe"
                    size: 46
                    cornerRadius: 13
                    tintColor: Look.emerald
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: page.strings.receiveFromWeb
                        font.pixelSize: 16
                        font.bold: true
                        color: Look.primaryText
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: page.strings.receiveFromWebSub
                        font.pixelSize: 13
                        color: Look.secondaryText
                        elide: Text.ElideRight
                    }
                }
                Item {
                    objectName: "webOnlineBadge"
                    visible: page.store.webShareMode === "upload"
                    implicitWidth: badgeText.implicitWidth + 18
                    implicitHeight: badgeText.implicitHeight + 8
                    MirrorGlass {
                        anchors.fill: parent
                        tint: Look.alpha(Look.emerald, page.dark ? 0.24 : 0.14)
                    }
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: page.strings.online
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: page.dark ? Look.emeraldSoftDark : Look.emerald
                    }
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
}
