import QtQuick
import Zelvo.Ui

// An application's icon at 32 points: the icon file its entry names when it
// has one, otherwise a tile with its initial.
Item {
    id: icon

    required property var app
    readonly property string iconSource: app && app.iconPath ? "file://" + app.iconPath : ""

    implicitWidth: 32
    implicitHeight: 32

    Image {
        id: image
        anchors.fill: parent
        source: icon.iconSource
        sourceSize: Qt.size(64, 64)
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        visible: status === Image.Ready
    }
    Rectangle {
        anchors.fill: parent
        visible: image.status !== Image.Ready
        radius: 8
        color: Qt.rgba(Look.emerald.r, Look.emerald.g, Look.emerald.b, Look.dark ? 0.2 : 0.11)

        Text {
            anchors.centerIn: parent
            text: icon.app && icon.app.name ? icon.app.name.charAt(0).toUpperCase() : "?"
            font.pixelSize: 15
            font.bold: true
            color: Look.dark ? Look.emeraldSoftDark : Look.emeraldDeep
        }
    }
}
