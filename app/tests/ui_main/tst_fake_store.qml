import QtQuick
import QtTest
import ui_support

// The fake store keeps the contract's shapes; views' tests lean on these behaviours.
TestCase {
    name: "FakeStore"

    FakeStore { id: store; toastDurationMs: 50 }

    function init() { store.reset() }

    function test_format_data() {
        return [
            { tag: "integer", pattern: "%d items", args: [3], expected: "3 items" },
            { tag: "text then integer", pattern: "%@ wants to send %d item(s)", args: ["Ann", 2],
              expected: "Ann wants to send 2 item(s)" },
            { tag: "positional", pattern: "%2$d von %1$@", args: ["Ann", 4], expected: "4 von Ann" },
            { tag: "single pass", pattern: "%@", args: ["%d"], expected: "%d" },
        ];
    }
    function test_format(data) {
        compare(store.format(data.pattern, data.args), data.expected);
    }

    function test_drop_moves_to_send_and_adds_items() {
        verify(store.handleDrop(["file:///tmp/a%20b.txt"], ["  hello  "]));
        compare(store.currentTab, "send");
        compare(store.dropDismissNonce, 1);
        compare(store.selectedItems.length, 2);
        compare(store.selectedItems[0].fileName, "a b.txt");
        compare(store.selectedItems[1].textContent, "hello");
        verify(!store.handleDrop([], []));
        compare(store.dropDismissNonce, 1);
    }

    function test_toast_clears() {
        store.showToast("Hi");
        compare(store.toastMessage, "Hi");
        tryCompare(store, "toastMessage", null, 2000);
    }

    function test_all_texts_present() {
        compare(Object.keys(store.strings).length, 117);
        compare(store.strings.itemsCountFormat, "%d items");
    }

    function test_calls_recorded() {
        store.scanNearbyDevices();
        store.respondToIncomingRequest(false);
        compare(store.callCount("scanNearbyDevices"), 1);
        compare(store.lastCall("respondToIncomingRequest").args, [false]);
    }
}
