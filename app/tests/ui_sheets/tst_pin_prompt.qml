import QtQuick
import QtTest
import Zelvo.Ui

SheetTestCase {
    name: "PinPromptSheet"

    Component {
        id: sheetComponent
        PinPromptSheet {}
    }

    function openWith(invalidPreviousPin) {
        store.selectedItems = [store.makeFileItem("report.pdf", 2048)];
        store.pinPrompt = { device: store.makeDevice("Office PC", "192.168.1.30"),
                            invalidPreviousPin: invalidPreviousPin };
        return openSheet(sheetComponent);
    }

    function test_retryLineOnlyAfterAWrongPin() {
        let sheet = openWith(false);
        verify(!part(sheet, "retryLine").visible);
        sheet.destroy();
        sheet = openWith(true);
        verify(part(sheet, "retryLine").visible);
        compare(sheet.pin, "", "each prompt starts empty");
    }

    function test_sendDisabledWhileEmptyAndPinUntrimmed() {
        const sheet = openWith(false);
        const send = part(sheet, "sendButton");
        verify(!send.enabled);
        keyClick(Qt.Key_Return);
        compare(store.callCount("sendToDevice"), 0, "Return with an empty field does nothing");
        tryCompare(part(sheet, "pinField"), "activeFocus", true);
        keyClick(Qt.Key_Space);
        verify(send.enabled, "a space counts");
        keyClick("1");
        keyClick(Qt.Key_Space);
        keyClick(Qt.Key_Return);
        compare(store.callCount("sendToDevice"), 1, "the field's Return sends once");
        const call = store.lastCall("sendToDevice");
        compare(call.args[0].fingerprint, "fp-Office PC");
        compare(call.args[1], " 1 ");
        click(send);
        compare(store.callCount("sendToDevice"), 2);
    }

    function test_cancelDropsThePromptOnly() {
        const sheet = openWith(false);
        keyClick(Qt.Key_Escape);
        compare(store.pinPrompt, null);
        compare(store.calls.length, 0, "no store operation");
        tryCompare(sheet, "visible", false);
    }

    function test_refusedSendKeepsTheSheet() {
        const sheet = openWith(false);
        store.selectedItems = [];
        sheet.pin = "4321";
        click(part(sheet, "sendButton"));
        compare(store.toastMessage, store.strings.selectionTitle);
        verify(sheet.visible);
        compare(sheet.pin, "4321");
    }
}
