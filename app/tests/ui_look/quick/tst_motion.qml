import QtQuick
import QtTest
import Zelvo.Ui

// Nothing loops where it is not seen: the emblem's sweep, the waiting bar and
// the spinner run only while visible, with motion wanted and their window on
// screen; with motion off the waiting bar shows no share of its track.
TestCase {
    id: testCase
    name: "Motion"
    width: 600
    height: 400
    visible: true
    when: windowShown

    Component {
        id: emblemComponent
        ZelvoEmblem { size: 122; isOnline: true; animate: true }
    }
    Component {
        id: barComponent
        SheetProgressBar { width: 400; indeterminate: true; name: "Waiting for recipient…" }
    }
    Component {
        id: spinnerComponent
        SheetSpinner { size: 16 }
    }

    function init() {
        Look.animations = true;
        Look.reduceMotion = false;
        Look.windowShown = true;
    }
    function cleanup() {
        init();
    }

    function test_emblemSweepsOnlyWhereItsArcsAreSeen_data() {
        return [
            { tag: "shown", size: 122, online: true, animate: true, hidden: false, windowGone: false, reduce: false, sweeps: true },
            { tag: "hidden", size: 122, online: true, animate: true, hidden: true, windowGone: false, reduce: false, sweeps: false },
            { tag: "window hidden", size: 122, online: true, animate: true, hidden: false, windowGone: true, reduce: false, sweeps: false },
            { tag: "no arcs at this size", size: 62, online: true, animate: true, hidden: false, windowGone: false, reduce: false, sweeps: false },
            { tag: "offline", size: 122, online: false, animate: true, hidden: false, windowGone: false, reduce: false, sweeps: false },
            { tag: "not asked to", size: 122, online: true, animate: false, hidden: false, windowGone: false, reduce: false, sweeps: false },
            { tag: "reduced motion", size: 122, online: true, animate: true, hidden: false, windowGone: false, reduce: true, sweeps: false },
        ];
    }
    function test_emblemSweepsOnlyWhereItsArcsAreSeen(data) {
        Look.reduceMotion = data.reduce;
        Look.windowShown = !data.windowGone;
        const emblem = createTemporaryObject(emblemComponent, testCase, {
            size: data.size, isOnline: data.online, animate: data.animate, visible: !data.hidden
        });
        verify(emblem);
        compare(emblem.sweeping, data.sweeps);
        if (data.sweeps) {
            tryVerify(() => emblem.sweepAngle > 0, 3000, "the arcs turn");
        } else {
            wait(250);
            compare(emblem.sweepAngle, 0);
        }
    }

    function test_pausedSweepGoesOnWhereItStood() {
        const emblem = createTemporaryObject(emblemComponent, testCase);
        tryVerify(() => emblem.sweepAngle > 0, 3000);
        emblem.visible = false;
        verify(!emblem.sweeping);
        const stood = emblem.sweepAngle;
        wait(250);
        compare(emblem.sweepAngle, stood, "nothing moves while hidden");
        emblem.visible = true;
        verify(emblem.sweeping);
        tryVerify(() => emblem.sweepAngle > stood, 3000, "the sweep goes on");
        // The arcs are turned as a picture (the angle is the item's rotation),
        // or painted at their angle by the processor's renderer.
        const arcs = findChild(emblem, "radarArcs");
        compare(arcs.rotation, arcs.turnsPicture ? emblem.sweepAngle : 0);
        compare(arcs.angleDegrees, arcs.turnsPicture ? 0 : emblem.sweepAngle);
    }

    function test_sweepStartsFromRestWhenWantedAgain() {
        const emblem = createTemporaryObject(emblemComponent, testCase);
        tryVerify(() => emblem.sweepAngle > 0, 3000);
        Look.reduceMotion = true;
        verify(!emblem.sweeping);
        compare(findChild(emblem, "radarArcs").rotation, 0, "reduced motion draws the arcs at rest");
        tryCompare(emblem, "sweepAngle", 0);
        Look.reduceMotion = false;
        verify(emblem.sweeping);
    }

    // Every visible rectangle drawn on the bar's track.
    function marks(item, found) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i];
            if (!child.visible)
                continue;
            if (child.color !== undefined && child.radius !== undefined)
                found.push(child);
            marks(child, found);
        }
        return found;
    }

    function test_waitingWithoutMotionShowsNoShare_data() {
        return [
            { tag: "animations off", animations: false, reduce: false },
            { tag: "reduced motion", animations: true, reduce: true },
        ];
    }
    function test_waitingWithoutMotionShowsNoShare(data) {
        Look.animations = data.animations;
        Look.reduceMotion = data.reduce;
        const bar = createTemporaryObject(barComponent, testCase);
        verify(!bar.sweeping);
        const track = bar.children[0];
        const drawn = marks(track, []);
        verify(drawn.length > 1, "waiting is drawn");
        // Only short, evenly spaced dashes lie on the track, from one end to the
        // other: nothing that reads as a part of it done.
        let right = 0;
        for (const mark of drawn) {
            const at = mark.mapToItem(track, 0, 0);
            verify(mark.width <= track.width * 0.05, "a dash, not a share: " + mark.width);
            right = Math.max(right, at.x + mark.width);
        }
        verify(right >= track.width - 10, "the dashes cover the whole track");
        compare(bar.Accessible.name, "Waiting for recipient…");
    }

    function test_waitingBarSweepsOnlyWhereSeen() {
        const bar = createTemporaryObject(barComponent, testCase);
        verify(bar.sweeping);
        bar.visible = false;
        verify(!bar.sweeping);
        bar.visible = true;
        Look.windowShown = false;
        verify(!bar.sweeping);
        Look.windowShown = true;
        verify(bar.sweeping);
        bar.indeterminate = false;
        verify(!bar.sweeping);
    }

    function test_spinnerTurnsOnlyWhereSeen() {
        const spinner = createTemporaryObject(spinnerComponent, testCase);
        verify(spinner.turning);
        spinner.visible = false;
        verify(!spinner.turning);
        spinner.visible = true;
        Look.windowShown = false;
        verify(!spinner.turning);
        Look.windowShown = true;
        Look.animations = false;
        verify(!spinner.turning);
        Look.animations = true;
        spinner.running = false;
        verify(!spinner.turning);
    }
}
