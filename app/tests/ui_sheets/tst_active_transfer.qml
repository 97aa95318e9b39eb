import QtQuick
import QtTest
import Zelvo.Ui

SheetTestCase {
    name: "ActiveTransferSheet"

    Component {
        id: sheetComponent
        ActiveTransferSheet {}
    }

    function openWith(isReceiving, status, files, extra) {
        store.activeTransfer = store.makeTransfer(isReceiving, "Kitchen Mac", status, files, extra);
        return openSheet(sheetComponent);
    }

    function test_statusLines_data() {
        const files = [{ totalBytes: 1500000, status: "finished" },
                       { totalBytes: 500000, transferredBytes: 250000, status: "transferring" }];
        return [
            { tag: "waiting", status: "waiting", extra: {}, line: "Waiting for recipient…" },
            { tag: "transferring", status: "transferring", extra: {}, line: "87% • 1.8 MB / 2 MB" },
            { tag: "finished", status: "finished", extra: {}, line: "Transfer complete" },
            { tag: "errors", status: "finishedWithErrors", extra: {}, line: "Completed with errors" },
            { tag: "errors with message", status: "finishedWithErrors",
              extra: { errorMessage: "Disk full" }, line: "Disk full" },
            { tag: "declined", status: "declined", extra: {}, line: "Request declined" },
            { tag: "cancelled", status: "cancelled", extra: {}, line: "Transfer cancelled" },
        ].map((row) => Object.assign(row, { files: files }));
    }
    function test_statusLines(data) {
        const sheet = openWith(false, data.status, data.files, data.extra);
        compare(sheet.statusLine, data.line);
        const running = data.status === "waiting" || data.status === "transferring";
        compare(part(sheet, "cancelButton").visible, running);
        compare(part(sheet, "doneButton").visible, !running);
        compare(part(sheet, "progressBar").indeterminate, data.status === "waiting");
    }

    function test_pill() {
        const two = [{ totalBytes: 1000, status: "transferring" }, { totalBytes: 1000, status: "queued" }];
        let sheet = openWith(false, "transferring", two, { speedBytesPerSec: 3400000 });
        compare(sheet.detailLine, "0/2 • 3.4 MB/s");
        verify(part(sheet, "detailPill").visible);
        store.activeTransfer = store.makeTransfer(false, "Kitchen Mac", "finished",
            [{ totalBytes: 1000, status: "finished" }, { totalBytes: 1000, status: "failed" }],
            { speedBytesPerSec: 3400000 });
        compare(sheet.detailLine, "1/2");
        store.activeTransfer = store.makeTransfer(false, "Kitchen Mac", "finished",
            [{ totalBytes: 1000, status: "finished" }]);
        compare(sheet.detailLine, "");
        verify(!part(sheet, "detailPill").visible);
    }

    function test_cancelWhileRunningDoneAfterwards() {
        const sheet = openWith(false, "transferring", [{ totalBytes: 10, status: "transferring" }]);
        keyClick(Qt.Key_Return);
        compare(store.calls.length, 0, "Return does nothing while running");
        keyClick(Qt.Key_Escape);
        compare(names(store.calls), "cancelActiveTransfer");
        verify(sheet.visible, "the sheet waits for the final state");
        store.activeTransfer = Object.assign({}, store.activeTransfer, { status: "cancelled" });
        keyClick(Qt.Key_Escape);
        compare(store.calls.length, 1, "Escape does nothing once ended");
        keyClick(Qt.Key_Return);
        compare(store.activeTransfer, null);
        tryCompare(sheet, "visible", false);
    }

    function test_receivedRows() {
        const sheet = openWith(true, "finished", [
            { fileId: "f1", fileName: "report.pdf", fileType: "pdf", totalBytes: 2048, status: "finished",
              savedPath: "/home/user/Downloads/Zelvo/report.pdf" },
            { fileId: "t1", fileName: "note", fileType: "text", totalBytes: 5, status: "finished",
              textContent: "hello" },
            { fileId: "x1", fileName: "broken.zip", totalBytes: 9, status: "failed", error: "Checksum mismatch" }
        ]);
        const rows = [];
        for (const name of ["f1", "t1", "x1"])
            rows.push(findChild(sheet.contentItem, "row-" + name));
        click(findChild(rows[0], "rowButton"));
        compare(store.lastCall("openFileOrReveal").args, ["/home/user/Downloads/Zelvo/report.pdf"]);
        click(findChild(rows[0], "revealButton"));
        compare(store.lastCall("revealInFileManager").args, ["/home/user/Downloads/Zelvo/report.pdf"]);
        verify(!findChild(rows[0], "copyButton").visible);
        click(findChild(rows[1], "copyButton"));
        compare(store.lastCall("copyText").args, ["hello"]);
        compare(store.toastMessage, store.strings.copied);
        click(findChild(rows[1], "rowButton"));
        compare(store.callCount("copyText"), 2);
        verify(!findChild(rows[1], "revealButton").visible);
        verify(findChild(rows[2], "errorText").visible);
        store.clearCalls();
        click(findChild(rows[2], "rowButton"));
        compare(store.calls.length, 0);
    }

    function test_sendingRowsOfferNoFolder() {
        const sheet = openWith(false, "finished", [
            { fileId: "f1", fileName: "report.pdf", totalBytes: 2048, status: "finished",
              savedPath: "/tmp/report.pdf" }]);
        const row = findChild(sheet.contentItem, "row-f1");
        verify(!findChild(row, "revealButton").visible);
        click(findChild(row, "rowButton"));
        compare(store.calls.length, 0);
    }

    function test_zeroSizesAndOverflow() {
        let sheet = openWith(false, "transferring", [{ totalBytes: 0, status: "transferring" }]);
        compare(sheet.statusLine, "0% • 0 B / 0 B");
        store.activeTransfer = store.makeTransfer(false, "Kitchen Mac", "finished",
                                                  [{ totalBytes: 0, status: "finished" }]);
        compare(part(sheet, "progressBar").value, 1);
        store.activeTransfer = store.makeTransfer(false, "Kitchen Mac", "transferring",
                                                  [{ totalBytes: 100, transferredBytes: 900, status: "transferring" }]);
        compare(sheet.statusLine, "100% • 100 B / 100 B");
    }
}
