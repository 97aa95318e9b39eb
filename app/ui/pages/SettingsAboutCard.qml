import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// Settings, About: the application's emblem, name, version and maker, a
// short description, a manual update check and the maker's links. It reads
// and writes no settings.
SurfaceCard {
    id: card

    required property appStrings strings
    // The self-updater: its version and manual check (null in a build without
    // it: the application's own version is shown and nothing is checked).
    property UpdateManager updateManager: null
    property string fallbackVersion: ""
    property string websiteUrl: ""
    property string supportUrl: ""
    readonly property string version: updateManager ? updateManager.currentVersion : fallbackVersion
    readonly property string websiteAddress: PageLogic.webAddress(websiteUrl, PageLogic.websiteUrl)
    readonly property string supportAddress: PageLogic.webAddress(supportUrl, PageLogic.supportUrl)

    readonly property bool dark: Look.dark
    readonly property color supportColor: Look.support
    readonly property color supportTint: Look.alpha(Look.rose, dark ? 0.28 : 0.15)

    // The heart and the support text, centred on the button.
    component SupportLabel: Item {
        id: supportLabel
        property string text
        property color color
        implicitWidth: supportRow.implicitWidth
        implicitHeight: supportRow.implicitHeight
        Row {
            id: supportRow
            anchors.centerIn: parent
            spacing: Look.space.label
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "heart.fill"
                size: 12.5
                font.weight: Font.Bold
                color: supportLabel.color
            }
            Text {
                objectName: "supportLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: supportLabel.text
                textFormat: Text.PlainText
                font.pixelSize: Look.type.body
                font.bold: true
                color: supportLabel.color
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }
    }

    objectName: "aboutCard"
    padding: 22
    cornerRadius: Look.radius.card

    ColumnLayout {
        width: parent.width
        spacing: Look.space.section

        RowLayout {
            Layout.fillWidth: true
            spacing: Look.space.section

            ZelvoEmblem {
                Layout.preferredWidth: 62
                Layout.preferredHeight: 62
                size: 62
                isOnline: true
                animate: false
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Look.space.stack
                PageText {
                    text: "Zelvo"
                    font.pixelSize: Look.type.title
                    font.bold: true
                    color: Look.primaryText
                    Accessible.role: Accessible.Heading
                }
                PageText {
                    objectName: "versionLine"
                    text: PageLogic.fillText(card.strings.versionFormat, card.version)
                    font.pixelSize: Look.type.footnote
                    font.weight: Font.DemiBold
                    color: card.dark ? Look.emeraldSoftDark : Look.emerald
                }
                PageText {
                    Layout.fillWidth: true
                    text: PageLogic.makerLine
                    font.pixelSize: Look.type.caption
                    color: Look.secondaryText
                    elide: Text.ElideRight
                }
            }
            PrimaryCapsuleButton {
                id: updateButton
                objectName: "updateButton"
                text: card.strings.checkForUpdates
                enabled: card.updateManager !== null
                onClicked: card.updateManager.checkForUpdates(true)
                contentItem: SymbolLabel {
                    symbol: "arrow.down.circle"
                    text: updateButton.text
                    font: updateButton.font
                    color: updateButton.glass && !updateButton.dark ? Look.emeraldDeep : Look.white(1)
                }
            }
        }
        PageText {
            Layout.fillWidth: true
            text: card.strings.aboutDesc
            font.pixelSize: Look.type.body // 13.5, rounded
            color: Look.secondaryText
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Look.space.controls

            SecondaryCapsuleButton {
                id: websiteButton
                objectName: "websiteButton"
                fullWidth: true
                Layout.preferredWidth: 1
                text: PageLogic.websiteHost(card.websiteAddress)
                Accessible.description: card.websiteAddress
                onClicked: PageLogic.openWebAddress(card.websiteAddress)
                contentItem: SymbolLabel {
                    symbol: "globe"
                    text: websiteButton.text
                    font: websiteButton.font
                }
            }
            PageButton {
                id: supportButton
                objectName: "supportButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: card.strings.supportDravik
                topPadding: 9
                bottomPadding: 9
                leftPadding: 14
                rightPadding: 14
                Accessible.description: card.supportAddress
                onClicked: PageLogic.openWebAddress(card.supportAddress)
                background: MirrorGlass {
                    tint: card.supportTint
                    interactive: true
                    hovered: supportButton.hovered
                }
                contentItem: SupportLabel {
                    text: supportButton.text
                    color: card.supportColor
                }
            }
        }
    }
}
