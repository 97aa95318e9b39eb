pragma ComponentBehavior: Bound
import QtQuick
import Zelvo.Ui

// One cell of the send page's device grid, with the card of one nearby
// device. The cell is there at once; its card is made in the background, in
// slices between frames. A crowd found at once would otherwise have every
// card on screen made within one frame, and the window would stand still
// while they are.
Item {
    id: cell

    // The device list's roles.
    required property string alias
    required property string deviceModel
    required property string deviceType
    required property string visualId
    required property string host
    required property int port
    required property int protocolMode
    required property bool hasChannel
    required property bool favorite
    required property peerDevice device

    // The card's place in the cell, and the favourites' word for its star.
    property real inset: 0
    property real cardWidth: width
    property real cardHeight: height
    property string favoritesLabel

    // The card, once made; null before.
    readonly property QtObject card: slot.item

    // The card (not its star) was pressed.
    signal send()
    // The card's star was pressed.
    signal toggleFavorite()

    ComponentSlot {
        id: slot
        asynchronous: true
        component: DeviceCard {
            x: cell.inset
            width: cell.cardWidth
            height: cell.cardHeight
            alias: cell.alias
            deviceType: cell.deviceType
            tag: "#" + cell.visualId
            reach: cell.hasChannel ? PageLogic.reachLine(cell.deviceModel, cell.protocolMode,
                                                         cell.host, cell.port) : ""
            isFavorite: cell.favorite
            favoritesLabel: cell.favoritesLabel
            onSend: cell.send()
            onToggleFavorite: cell.toggleFavorite()
        }
    }
}
