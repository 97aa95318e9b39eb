import QtQuick
import QtQuick.Templates as T
import Zelvo.Ui

// "Online • :3333" on glass, or "Offline" in red on a reddish tint. A click
// fires `tap` (the Receive page opens the local addresses with it).
T.AbstractButton {
    id: pill
    property bool isOnline: false
    property int port: 0
    // The interface texts (store.strings).
    property var strings: ({})

    signal tap()

    readonly property string label: isOnline ? (strings.online || "") + " • :" + port : (strings.offline || "")

    implicitWidth: row.implicitWidth + leftPadding + rightPadding
    implicitHeight: row.implicitHeight + topPadding + bottomPadding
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
        id: row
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
            font.pixelSize: 14 // 13.5, rounded: pixel sizes are whole
            font.weight: Font.DemiBold
            color: pill.isOnline ? Look.primaryText : Look.red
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
