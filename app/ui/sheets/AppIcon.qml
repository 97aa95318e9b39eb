import QtQuick
import Zelvo.Ui

// An application's icon at 32 points: the icon its desktop entry names, found
// in the desktop's icon theme (or the icon file it names); the look's
// application symbol when there is none.
Item {
    id: icon

    // An icon theme name or an absolute path; "" for none.
    property string iconName

    implicitWidth: 32
    implicitHeight: 32

    Image {
        id: image
        objectName: "iconImage"
        anchors.fill: parent
        source: icon.iconName.length > 0 ? "image://zelvo-app-icon/" + encodeURIComponent(icon.iconName) : ""
        sourceSize.width: 64
        sourceSize.height: 64
        fillMode: Image.PreserveAspectFit
        visible: status === Image.Ready
    }
    Rectangle {
        objectName: "fallbackIcon"
        anchors.fill: parent
        visible: image.status !== Image.Ready
        radius: Look.radius.appIcon
        color: Look.alpha(Look.emerald, Look.dark ? 0.2 : 0.11)

        SymbolIcon {
            anchors.centerIn: parent
            name: "app.badge.fill"
            size: 17
            color: Look.dark ? Look.emeraldSoftDark : Look.emerald
        }
    }
}
