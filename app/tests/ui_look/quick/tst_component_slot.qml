pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import Zelvo.Ui

// The slot makes components bound to this file (which Qt 6.4's Loader
// refuses), at once or in the background, and takes the object away again.
TestCase {
    id: testCase
    name: "ComponentSlot"
    width: 200
    height: 200
    visible: true
    when: windowShown

    property int size: 30

    Component {
        id: square
        Rectangle {
            width: testCase.size
            height: testCase.size
            color: "teal"
        }
    }
    // Heavy enough that its making takes more than one slice.
    Component {
        id: crowd
        Item {
            Repeater {
                model: 400
                delegate: Rectangle {
                    required property int index
                    width: testCase.size + index
                }
            }
        }
    }
    Component {
        id: slotComponent
        ComponentSlot {}
    }

    function test_madeAtOnceAndTakenAway() {
        const slot = createTemporaryObject(slotComponent, testCase, { component: square });
        const loaded = signalSpy.createObject(testCase, { target: slot, signalName: "loaded" });
        verify(slot.item, "made at once");
        compare(slot.item.parent, slot);
        compare(slot.item.width, 30);
        testCase.size = 40;
        compare(slot.item.width, 40, "bindings to the declaring file hold");
        testCase.size = 30;

        const first = slot.item;
        slot.active = false;
        compare(slot.item, null);
        compare(first.visible, false);
        slot.active = true;
        verify(slot.item && slot.item !== first, "made anew");
        compare(loaded.count, 1);
        slot.component = null;
        compare(slot.item, null);
    }

    function test_madeInTheBackground() {
        const slot = createTemporaryObject(slotComponent, testCase, { asynchronous: true, component: crowd });
        const loaded = signalSpy.createObject(testCase, { target: slot, signalName: "loaded" });
        compare(slot.item, null, "nothing yet");
        tryVerify(() => slot.item !== null);
        compare(loaded.count, 1);
        compare(slot.item.children.length, 401);
        compare(slot.item.parent, slot);
    }

    // A slot asked again, or gone, while it is still making: only the
    // latest object ever appears, and nothing is left behind.
    function test_aMakingUnderWayIsDropped() {
        const slot = createTemporaryObject(slotComponent, testCase, { asynchronous: true, component: crowd });
        const loaded = signalSpy.createObject(testCase, { target: slot, signalName: "loaded" });
        slot.component = square;
        tryVerify(() => slot.item !== null);
        compare(slot.item.width, 30, "the square, not the crowd");
        wait(100);
        compare(loaded.count, 1);
        compare(slot.children.length, 1);

        const before = testCase.children.length;
        const gone = slotComponent.createObject(testCase, { asynchronous: true, component: crowd });
        gone.destroy();
        wait(100);
        compare(testCase.children.length, before);
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
