import QtQuick
import QtQuick.Templates as T
import Zelvo.Ui

// "Online • :3333" on glass, or "Offline" in red on a reddish tint. A click
// fires `tap` (the Receive page opens the local addresses with it).
T.AbstractButton {
    id: pill
    property bool isOnline: false
    property int port: 0
    // The interface's words for the two states (strings.online, strings.offline).
    property string onlineText
    property string offlineText

    signal tap()

    readonly property string label: isOnline ? onlineText + " • :" + port : offlineText

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 14
    rightPadding: 14
    topPadding: 8
    bottomPadding: 8
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    onClicked: tap()
    Keys.onReturnPressed: tap()
    Keys.onEnterPressed: tap()

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: Row {
        spacing: 8
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 9
            height: 9
            radius: 4.5
            color: pill.isOnline ? Look.emeraldSoftDark : Look.red
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.label
            textFormat: Text.PlainText
            font.pixelSize: 14 // 13.5, rounded: pixel sizes are whole
            font.weight: Font.DemiBold
            color: pill.isOnline ? Look.primaryText : Look.red
            Accessible.ignored: true
        }
    }
    background: Item {
        MirrorGlass {
            tint: pill.isOnline ? "transparent" : Look.alpha(Look.red, 0.12)
            interactive: true
            hovered: pill.hovered
        }
        FocusRing {
            visible: pill.visualFocus
            cornerRadius: height / 2
        }
    }
}
