import QtQuick
import Zelvo.Ui

// The frame of a modal laid over the whole window: a dimmed backdrop that
// takes every pointer event outside the card, and the card itself (shadow,
// the window's glass backdrop or plain fill, and the border inside its edge),
// faded and scaled in while `shown` holds. The modal's rows are the card's
// content; the card is as high as they are.
//
// The About modal and the update modal both stand in it, so the two keep one
// look.
Item {
    id: frame

    property bool shown: false
    property real cardWidth: 390
    // The card's content: one item, laid out by the modal (its implicit
    // height is the card's height).
    default property alias content: body.data
    property string backdropName: "backdrop"
    property string cardName: "card"
    // How the card comes and goes: the backdrop's fade, the card's fade and
    // its scale.
    property int backdropDuration: Look.duration.modal
    property int fadeDuration: Look.duration.modal
    property int scaleDuration: Look.duration.modal
    property int fadeEasing: Easing.Linear
    property int scaleEasing: fadeEasing
    property real scaleOvershoot: 1.70158
    // The card is still drawn while it fades out after `shown` fell.
    readonly property bool drawn: shown || card.opacity > 0

    readonly property bool dark: Look.dark
    readonly property bool glass: Look.useLiquidGlass

    // A click on the backdrop (never on the card).
    signal backdropClicked()

    anchors.fill: parent

    Rectangle {
        id: backdrop
        objectName: frame.backdropName
        anchors.fill: parent
        color: Look.black(1)
        opacity: frame.shown ? 0.42 : 0
        Behavior on opacity {
            enabled: Look.motion
            NumberAnimation { duration: frame.backdropDuration; easing.type: frame.fadeEasing }
        }

        // Takes the pointer, so nothing under the modal reacts.
        MouseArea {
            anchors.fill: parent
            enabled: frame.shown
            hoverEnabled: true
            onClicked: frame.backdropClicked()
            onWheel: (wheel) => { wheel.accepted = true; }
        }
    }

    Item {
        id: card
        objectName: frame.cardName
        anchors.centerIn: parent
        width: frame.cardWidth
        height: body.childrenRect.height
        opacity: frame.shown ? 1 : 0
        scale: frame.shown ? 1 : 0.94
        Behavior on opacity {
            enabled: Look.motion
            NumberAnimation { duration: frame.fadeDuration; easing.type: frame.fadeEasing }
        }
        Behavior on scale {
            enabled: Look.motion
            NumberAnimation {
                duration: frame.scaleDuration
                easing.type: frame.scaleEasing
                easing.overshoot: frame.scaleOvershoot
            }
        }

        SoftShadow {
            shapeRadius: Look.radius.modal
            blur: frame.glass ? 26 : 14
            offsetY: frame.glass ? 12 : 4
            color: frame.glass ? Look.black(0.32) : Look.black(frame.dark ? 0.26 : 0.055)
        }
        WindowBackdrop {
            anchors.fill: parent
            visible: frame.glass
            cornerRadius: Look.radius.modal
            isDark: frame.dark
        }
        Rectangle {
            anchors.fill: parent
            visible: !frame.glass
            radius: Look.radius.modal
            color: Look.detailBackground
        }
        // The border lies inside the card's edge.
        Item {
            anchors.fill: parent
            anchors.margins: 0.5
            visible: frame.glass

            GradientHairline {
                radius: Look.radius.modalHairline
                lineWidth: 1
                startColor: Look.white(frame.dark ? 0.2 : 0.72)
                endColor: Look.white(frame.dark ? 0.05 : 0.25)
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: !frame.glass
            radius: Look.radius.modal
            color: Look.clear
            border.width: 1
            border.color: frame.dark ? Look.white(0.24) : Look.white(1)
        }

        // Clicks on the card never reach the backdrop.
        MouseArea {
            anchors.fill: parent
        }

        Item {
            id: body
            width: parent.width
            height: childrenRect.height
        }
    }
}
