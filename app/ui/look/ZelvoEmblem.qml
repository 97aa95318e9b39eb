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

    readonly property emblemLayout layout: EmblemGeometry.layout(size, Look.useLiquidGlass, isOnline)
    readonly property bool dark: Look.dark
    // The sweep is wanted: it starts from 0 whenever this becomes true.
    readonly property bool sweepWanted: animate && isOnline && !Look.reduceMotion
    // The arcs are turning now: only while they are drawn and seen. A hidden
    // emblem, a small one (no arcs) or a hidden window pauses the sweep where
    // it stands.
    readonly property bool sweeping: sweepWanted && layout.arcs && visible && Look.windowShown
    // Sweeping time up to the last pause, and when the running stretch began.
    property real sweptMs: 0
    property real stretchStart: 0

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: "Zelvo"

    onSweepWantedChanged: restartSweep()
    onSweepingChanged: {
        if (sweeping) {
            stretchStart = Date.now();
        } else {
            sweptMs += Date.now() - stretchStart;
        }
    }
    Component.onCompleted: {
        if (sweeping)
            stretchStart = Date.now();
        restartSweep();
    }

    // Starts the sweep from 0 when it is wanted; otherwise brings the arcs back
    // to rest, animated only where that can be seen.
    function restartSweep() {
        stopping.stop();
        sweptMs = 0;
        stretchStart = Date.now();
        if (sweepWanted) {
            sweepAngle = 0;
        } else if (sweepAngle !== 0 && Look.motion && visible && Look.windowShown) {
            stopping.restart();
        } else {
            sweepAngle = 0;
        }
    }

    // The sweep steps at a low rate; each step takes its angle from the time.
    Timer {
        id: step
        interval: EmblemGeometry.sweepStepMs
        repeat: true
        running: emblem.sweeping
        onTriggered: emblem.sweepAngle = EmblemGeometry.sweepAngle(emblem.sweptMs + Date.now() - emblem.stretchStart)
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
    // The arcs are painted once at rest and turned as a whole about the
    // emblem's centre: a step moves a picture instead of painting it anew.
    // The processor's renderer turns a picture without smoothing, so there
    // each step paints the arcs at their angle (a small picture, cheap).
    RadarArcs {
        readonly property real turn: emblem.animate && !Look.reduceMotion ? emblem.sweepAngle : 0
        readonly property bool turnsPicture: GraphicsInfo.api !== GraphicsInfo.Software

        objectName: "radarArcs"
        visible: emblem.layout.arcs
        anchors.centerIn: parent
        width: emblem.size
        height: emblem.size
        ringRadius: emblem.layout.ringRadius
        angleDegrees: turnsPicture ? 0 : turn
        rotation: turnsPicture ? turn : 0
        antialiasing: true
        dark: emblem.dark
    }
}
