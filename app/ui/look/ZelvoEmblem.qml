import QtQuick
import Zelvo.Ui

// The emblem: a round green mark with a document and a paper-plane badge, a
// soft glow from 60 px, a glass disc (with glass) and two radar arcs that
// circle it while online from 70 px.
Item {
    id: emblem
    property real size: 72
    property bool isOnline: true
    // The caller wants the arcs to sweep (they never do with reduced motion).
    property bool animate: true
    property real sweepAngle: 0

    readonly property var layout: EmblemGeometry.layout(size, Look.useLiquidGlass, isOnline)
    readonly property bool sweeping: animate && isOnline && !Look.reduceMotion
    readonly property bool dark: Look.dark

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: "Zelvo"

    onSweepingChanged: updateSweep()
    Component.onCompleted: updateSweep()

    function updateSweep() {
        if (sweeping) {
            stopping.stop();
            sweepAngle = 0;
            sweep.restart();
        } else {
            sweep.stop();
            stopping.restart();
        }
    }

    NumberAnimation {
        id: sweep
        target: emblem
        property: "sweepAngle"
        from: 0
        to: 360
        duration: 28000
        loops: Animation.Infinite
    }
    NumberAnimation {
        id: stopping
        target: emblem
        property: "sweepAngle"
        to: 0
        duration: 350
        easing.type: Easing.InOutQuad
    }

    // Glow.
    Item {
        visible: emblem.layout.glow
        width: emblem.layout.glowDiameter
        height: width
        anchors.centerIn: parent
        anchors.verticalCenterOffset: emblem.layout.glowOffsetY
        SoftShadow {
            shapeRadius: width / 2
            blur: emblem.layout.glowBlur
            color: emblem.isOnline ? Qt.rgba(14 / 255, 124 / 255, 59 / 255, emblem.dark ? 0.34 : 0.22) : Look.black(0.12)
        }
    }
    // Glass disc.
    Item {
        visible: emblem.layout.disc
        width: emblem.layout.discDiameter
        height: width
        anchors.centerIn: parent
        MaterialFill {
            anchors.fill: parent
            radius: width / 2
        }
        GradientHairline {
            anchors.margins: lineWidth / 2
            radius: width / 2
            startColor: Look.white(emblem.dark ? 0.28 : 0.8)
            endColor: Look.white(0.08)
        }
    }
    EmblemMark {
        anchors.centerIn: parent
        width: emblem.size
        height: emblem.size
        markRadius: emblem.layout.markRadius
        online: emblem.isOnline
        glass: Look.useLiquidGlass
        dark: emblem.dark
        secondaryColor: Look.secondaryText
    }
    RadarArcs {
        visible: emblem.layout.arcs
        anchors.centerIn: parent
        width: emblem.size
        height: emblem.size
        ringRadius: emblem.layout.ringRadius
        angleDegrees: emblem.animate && !Look.reduceMotion ? emblem.sweepAngle : 0
        dark: emblem.dark
    }
}
