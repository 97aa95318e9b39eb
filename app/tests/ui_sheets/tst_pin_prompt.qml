import QtQuick
import QtTest
import Zelvo.Ui

// The PIN prompt over the real store: the prompt a refused send leaves, and
// the send it starts again with the PIN as typed.
StoreSheetTestCase {
    name: "PinPromptSheet"

    Component {
        id: sheetComponent
        PinPromptSheet {}
    }

    readonly property PinPrompt prompt: store ? store.peers.pinPrompt : null

    function openWith(invalid) {
        storeHarness.setSelection([{ fileName: "a.jpg", size: 10 }]);
        storeHarness.showPinPrompt("Office PC", "192.168.1.23", invalid);
        verify(prompt.active);
        return openSheet(sheetComponent);
    }
    // The PINs the sends carried, once they reached the engine.
    function sentPins(count) {
        tryVerify(() => storeHarness.sendRequests().length >= count, 5000, count + " sends");
        return storeHarness.sendRequests().map((r) => r.pin === undefined ? null : r.pin);
    }

    function test_retryLineOnlyAfterAWrongPin_data() {
        return [{ tag: "first", invalid: false }, { tag: "again", invalid: true }];
    }
    function test_retryLineOnlyAfterAWrongPin(data) {
        const sheet = openWith(data.invalid);
        compare(part(sheet, "retryLine").visible, data.invalid);
        verifyDialog(sheet, "PIN required");
        if (data.invalid)
            verifyReadable(sheet, "Incorrect PIN. Try again.");
    }

    function test_sendDisabledWhileEmptyAndPinUntrimmed() {
        const sheet = openWith(false);
        const send = part(sheet, "sendButton");
        verify(!send.enabled);
        keyClick(Qt.Key_Return);
        press(send);
        verify(prompt.active, "Return or Press with an empty field does nothing");
        compare(storeHarness.sendRequests().length, 0);
        tryCompare(part(sheet, "pinField"), "activeFocus", true);
        keyClick(Qt.Key_Space);
        verify(send.enabled, "a space counts");
        keyClick("1");
        keyClick(Qt.Key_Space);
        keyClick(Qt.Key_Return);
        compare(sentPins(1), [" 1 "], "sent once, untrimmed");
        verify(!prompt.active, "the store drops the prompt when it sends");
        tryCompare(sheet, "visible", false);
    }

    function test_pressSends() {
        const sheet = openWith(false);
        sheet.pin = "4321";
        press(part(sheet, "sendButton"));
        compare(sentPins(1), ["4321"]);
    }

    // Cancel clicked with the pointer, then Return: Return is still Send.
    function test_returnSendsAfterAButtonTookTheFocus() {
        const sheet = openWith(false);
        sheet.pin = "77";
        const cancel = part(sheet, "cancelButton");
        mousePress(cancel);
        mouseMove(cancel, -20, -20);
        mouseRelease(cancel, -20, -20);
        verify(prompt.active, "a press dragged off Cancel cancels nothing");
        keyClick(Qt.Key_Return);
        compare(sentPins(1), ["77"]);
    }

    function test_cancelDropsThePromptOnly_data() {
        return [{ tag: "Escape" }, { tag: "click" }, { tag: "Press" }];
    }
    function test_cancelDropsThePromptOnly(data) {
        const sheet = openWith(false);
        if (data.tag === "Escape")
            keyClick(Qt.Key_Escape);
        else if (data.tag === "click")
            click(part(sheet, "cancelButton"));
        else
            press(part(sheet, "cancelButton"));
        verify(!prompt.active);
        verify(!store.transfers.activeTransfer.active);
        compare(storeHarness.sendRequests().length, 0);
        tryCompare(sheet, "visible", false);
    }

    function test_refusedSendKeepsTheSheet() {
        const sheet = openWith(false);
        store.selection.clearSelection();
        sheet.pin = "4321";
        click(part(sheet, "sendButton"));
        compare(store.window.toastMessage, store.window.strings.selectionTitle);
        verify(sheet.visible);
        verify(prompt.active);
        compare(sheet.pin, "4321");
    }
}
