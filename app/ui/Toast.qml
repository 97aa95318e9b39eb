import QtQuick
import Zelvo.Ui

// The store's short message, centred at the bottom of the window, 20 points
// above its edge. It shows and hides at once; the store clears it.
Item {
    id: toast

    required property WindowState window
    readonly property bool shown: window.hasToast

    Rectangle {
        id: capsule
        objectName: "toastCapsule"
        visible: toast.shown
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        width: Math.min(label.implicitWidth + 32, toast.width - 40)
        height: label.implicitHeight + 16
        radius: height / 2
        color: Look.black(0.84)

        Accessible.role: Accessible.AlertMessage
        Accessible.name: label.text

        Text {
            id: label
            objectName: "toastText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, capsule.width - 32)
            text: toast.window.toastMessage
            textFormat: Text.PlainText
            font.pixelSize: Look.type.footnote // 12.5, rounded: pixel sizes are whole
            font.weight: Font.DemiBold
            color: Look.white(1)
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.ignored: true
        }
    }
}
