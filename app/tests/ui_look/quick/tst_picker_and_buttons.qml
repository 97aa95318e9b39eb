import QtQuick
import QtTest
import Zelvo.Ui

// The segmented picker and the capsules as a user drives them.
TestCase {
    id: testCase
    name: "LookControls"
    width: 600
    height: 300
    visible: true
    when: windowShown

    property string mode: "single"

    GlassSegmentedPicker {
        id: picker
        x: 20
        y: 20
        name: "Send mode"
        options: [
            SegmentOption { value: "single"; title: "Single"; icon: "doc.fill" },
            SegmentOption { value: "multiple"; title: "Multiple"; icon: "square.grid.2x2.fill" },
            SegmentOption { value: "link"; title: "Link" }
        ]
        value: testCase.mode
    }
    SignalSpy {
        id: activated
        target: picker
        signalName: "activated"
    }
    PrimaryCapsuleButton { id: primary; x: 20; y: 100; text: "Accept" }
    SecondaryCapsuleButton { id: secondary; x: 200; y: 100; text: "Decline" }
    SignalSpy { id: primaryClicks; target: primary; signalName: "clicked" }

    function init() {
        mode = "single";
        picker.value = Qt.binding(() => testCase.mode);
        activated.clear();
        primaryClicks.clear();
        primary.enabled = true;
        secondary.enabled = true;
        Look.useLiquidGlass = true;
    }

    function segment(index) {
        // The segments are the repeated buttons, in order.
        const found = [];
        const stack = [picker];
        while (stack.length) {
            const item = stack.shift();
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i];
                if (child.Accessible.role === Accessible.PageTab)
                    found.push(child);
                stack.push(child);
            }
        }
        found.sort((a, b) => a.x - b.x);
        return found[index];
    }

    function test_aClickWritesEvenTheSelectedValue() {
        compare(picker.selectedIndex, 0);
        mouseClick(segment(0));
        compare(activated.count, 1, "a click on the selected option still reports it");
        compare(activated.signalArguments[0][0], "single");
        mouseClick(segment(2));
        compare(activated.count, 2);
        compare(activated.signalArguments[1][0], "link");
        // The picker keeps no selection: until the owner writes, nothing moves.
        compare(picker.selectedIndex, 0);
    }

    function test_anOutsideChangeMovesTheThumb() {
        verify(picker.thumb.visible);
        compare(picker.thumb.width, segment(0).width);
        mode = "multiple";
        compare(picker.selectedIndex, 1);
        // The segments re-measure (the selected title is bolder), so the
        // thumb's goal is read afresh each time.
        tryVerify(() => Math.abs(picker.thumb.x - (segment(1).x + 3)) < 0.5
                        && Math.abs(picker.thumb.width - segment(1).width) < 0.5, 2000);
        verify(segment(1).Accessible.selected);
        verify(!segment(0).Accessible.selected);
    }

    function test_anUnknownValueShowsNoThumbUntilAClick() {
        mode = "sometimes";
        compare(picker.selectedIndex, -1);
        verify(!picker.thumb.visible);
        picker.activated.connect(function (v) { testCase.mode = v; });
        mouseClick(segment(1));
        compare(mode, "multiple");
        verify(picker.thumb.visible);
    }

    function test_keyboard() {
        segment(1).forceActiveFocus();
        keyClick(Qt.Key_Return);
        compare(activated.signalArguments[0][0], "multiple");
        keyClick(Qt.Key_Right);
        verify(segment(2).activeFocus);
        keyClick(Qt.Key_Space);
        compare(activated.signalArguments[1][0], "link");
    }

    function test_accessibleNames() {
        compare(picker.Accessible.role, Accessible.PageTabList);
        compare(picker.Accessible.name, "Send mode");
        compare(segment(2).Accessible.name, "Link");
        compare(primary.Accessible.role, Accessible.Button);
        compare(primary.Accessible.name, "Accept");
        compare(secondary.Accessible.name, "Decline");
    }

    function test_disabledCapsulesFadeToPoint45InBothLooks_data() {
        return [{ tag: "material", glass: true }, { tag: "plain", glass: false }];
    }
    function test_disabledCapsulesFadeToPoint45InBothLooks(data) {
        Look.useLiquidGlass = data.glass;
        compare(primary.opacity, 1);
        primary.enabled = false;
        secondary.enabled = false;
        compare(primary.opacity, 0.45);
        compare(secondary.opacity, 0.45);
        mouseClick(primary);
        compare(primaryClicks.count, 0);
    }
}
