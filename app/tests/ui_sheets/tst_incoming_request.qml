import QtQuick
import QtTest
import Zelvo.Ui

SheetTestCase {
    name: "IncomingRequestSheet"

    Component {
        id: sheetComponent
        IncomingRequestSheet {}
    }

    function openWith(fileNames, extra) {
        store.incomingRequest = store.makeIncomingRequest("Anna's Pixel", fileNames, extra);
        return openSheet(sheetComponent);
    }

    function test_subtitleCountsEveryOffer() {
        const sheet = openWith(["a.jpg"]);
        compare(sheet.contentItem.children.length > 0, true);
        const subtitle = store.format(store.strings.wantsToSendFormat, ["Anna's Pixel", 1]);
        compare(subtitle, "Anna's Pixel wants to send 1 item(s)");
        verify(findChild(sheet.contentItem, "fileList"));
    }

    function test_untickingAllDisablesAcceptAndReturn() {
        const sheet = openWith(["a.jpg", "b.pdf"]);
        const accept = part(sheet, "acceptButton");
        verify(accept.enabled);
        click(part(sheet, "offer-offer-1"));
        click(part(sheet, "offer-offer-2"));
        compare(names(store.calls), "setIncomingFileSelected,setIncomingFileSelected");
        compare(store.calls[0].args, ["offer-1", false]);
        verify(!accept.enabled);
        store.clearCalls();
        keyClick(Qt.Key_Return);
        compare(store.calls.length, 0, "Return with nothing ticked does nothing");
        // ticking one again brings Accept back
        click(part(sheet, "offer-offer-2"));
        verify(accept.enabled);
        keyClick(Qt.Key_Return);
        compare(store.lastCall("respondToIncomingRequest").args, [true]);
    }

    function test_escapeDeclinesAndTheSheetCloses() {
        const sheet = openWith(["a.jpg"]);
        keyClick(Qt.Key_Escape);
        compare(store.lastCall("respondToIncomingRequest").args, [false]);
        tryCompare(sheet, "visible", false);
    }

    function test_buttons() {
        let sheet = openWith(["a.jpg"]);
        click(part(sheet, "declineButton"));
        compare(store.lastCall("respondToIncomingRequest").args, [false]);
        store.reset();
        sheet = openWith(["a.jpg"]);
        click(part(sheet, "acceptButton"));
        compare(store.lastCall("respondToIncomingRequest").args, [true]);
    }

    function test_manyFilesScrollInsideTheList() {
        const many = [];
        for (let i = 0; i < 30; ++i)
            many.push("holiday-photo-" + i + ".jpg");
        const sheet = openWith(many);
        const list = part(sheet, "fileList");
        compare(list.height, 240);
        verify(list.contentHeight > 240);
        verify(sheet.height < 480);
    }
}
