import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// One nearby peer on the send page. The card is the send button: pressing it
// sends the selection to the peer. The star on its trailing edge only marks
// or unmarks the peer as a favourite.
Item {
    id: card

    property string alias
    // The protocol's device type ("mobile", "DESKTOP", ...); "" when unknown.
    property string deviceType
    // "#" and the peer's visual id.
    property string tag
    // "model • host:port"; "" for a peer without a channel.
    property string reach
    property bool isFavorite: false
    // The interface's word for the favourites (strings.quickSaveFavorites):
    // the star's name says what it adds the peer to.
    property string favoritesLabel

    // Pressing the card (not the star).
    signal send()
    // Pressing the star.
    signal toggleFavorite()

    implicitWidth: 300
    implicitHeight: sendButton.implicitHeight

    Accessible.role: Accessible.Grouping
    Accessible.name: alias

    MirrorGlass {
        anchors.fill: parent
        radius: Look.radius.panel
        interactive: true
        hovered: sendButton.hovered || starButton.hovered
    }

    PageButton {
        id: sendButton
        objectName: "sendButton"
        anchors.left: parent.left
        anchors.right: starButton.left
        anchors.verticalCenter: parent.verticalCenter
        text: card.alias
        // Who the peer is and how it is reached, as the card shows them.
        Accessible.description: card.tag + (card.reach.length > 0 ? ", " + card.reach : "")
        leftPadding: 14
        rightPadding: 6
        topPadding: 14
        bottomPadding: 14
        onClicked: card.send()

        contentItem: CardLabel {
            alias: card.alias
            deviceType: card.deviceType
            tag: card.tag
            reach: card.reach
        }
    }

    TactileButton {
        id: starButton
        objectName: "starButton"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        cornerRadius: Look.radius.field
        baseFill: Look.clear
        padding: 8
        text: card.favoritesLabel + ": " + card.alias
        Accessible.checkable: true
        Accessible.checked: card.isFavorite
        onClicked: card.toggleFavorite()

        contentItem: SymbolIcon {
            name: card.isFavorite ? "star.fill" : "star"
            size: 15
            // The desktop's standard yellow.
            color: card.isFavorite ? Look.favorite : Look.secondaryText
        }
    }

    // The device's badge, its name with its tag, and the reach line.
    component CardLabel: RowLayout {
        id: label
        property string alias
        property string deviceType
        property string tag
        property string reach
        spacing: Look.space.badge

        IconSquareBadge {
            icon: IconMapping.deviceSymbol(label.deviceType)
            size: 46
            cornerRadius: Look.radius.badgeLarge
            tintColor: Look.emerald
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.rightMargin: 4
            spacing: Look.space.stack

            // The name and the tag placed by hand: the name keeps its width
            // and is cut (elided) only where the tag would be pushed out of
            // the card.
            Item {
                id: nameRow
                Layout.fillWidth: true
                implicitWidth: aliasText.implicitWidth + 6 + tagPill.implicitWidth
                implicitHeight: Math.max(aliasText.implicitHeight, tagPill.implicitHeight)

                Text {
                    id: aliasText
                    objectName: "aliasText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth, nameRow.width - tagPill.implicitWidth - 6))
                    text: label.alias
                    textFormat: Text.PlainText
                    font.pixelSize: Look.type.headline // 15.5, rounded
                    font.bold: true
                    color: Look.primaryText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
                Item {
                    id: tagPill
                    objectName: "tagPill"
                    x: aliasText.width + 6
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: tagText.implicitWidth + 16
                    implicitHeight: tagText.implicitHeight + 4
                    width: implicitWidth
                    height: implicitHeight
                    Accessible.ignored: true
                    MirrorGlass {
                        anchors.fill: parent
                    }
                    Text {
                        id: tagText
                        objectName: "tagText"
                        anchors.centerIn: parent
                        text: label.tag
                        textFormat: Text.PlainText
                        font.pixelSize: Look.type.caption // 11.5, rounded
                        font.weight: Font.DemiBold
                        color: Look.primaryText
                    }
                }
            }
            Text {
                objectName: "reachText"
                visible: label.reach.length > 0
                Layout.fillWidth: true
                text: label.reach
                textFormat: Text.PlainText
                font.pixelSize: Look.type.footnote // 12.5, rounded
                color: Look.secondaryText
                maximumLineCount: 1
                elide: Text.ElideRight
                // The second line is a text of the tree of its own, below the
                // button named by the alias.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
