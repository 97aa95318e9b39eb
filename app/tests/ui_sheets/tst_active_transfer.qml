import QtQuick
import QtTest
import Zelvo.Ui

// The active transfer sheet over the real store: sends shown as the send
// pipeline shows them, receives driven by the engine's events.
StoreSheetTestCase {
    name: "ActiveTransferSheet"

    Component {
        id: sheetComponent
        ActiveTransferSheet {}
    }

    // Between two tests the harness replaces its store.
    readonly property ActiveTransfer transfer: store ? store.transfers.activeTransfer : null

    function showSend(status, rows, speed, error) {
        storeHarness.showSend("Kitchen Mac", status, rows, speed || 0, error || "");
    }
    // The row of a file among the rows built (waiting for the list to lay
    // out what changed).
    function rowOf(sheet, fileId) {
        const list = part(sheet, "rowList");
        let found = null;
        tryVerify(() => {
            list.forceLayout();
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                if (list.contentItem.children[i].objectName === "row-" + fileId)
                    found = list.contentItem.children[i];
            }
            return found !== null;
        }, 5000, "row " + fileId);
        return found;
    }
    // How many rows the list has built.
    function builtRows(list) {
        let built = 0;
        for (let i = 0; i < list.contentItem.children.length; ++i)
            built += list.contentItem.children[i].objectName.indexOf("row-") === 0 ? 1 : 0;
        return built;
    }

    function test_statusLines_data() {
        const files = [{ totalBytes: 1500000, status: Zelvo.FileTransferStatus.finished },
                       { totalBytes: 500000, transferredBytes: 250000,
                         status: Zelvo.FileTransferStatus.transferring }];
        return [
            { tag: "waiting", status: Zelvo.SessionStatus.waiting, error: "", line: "Waiting for recipient…" },
            { tag: "transferring", status: Zelvo.SessionStatus.transferring, error: "", line: "87% • 1.8 MB / 2 MB" },
            { tag: "finished", status: Zelvo.SessionStatus.finished, error: "", line: "Transfer complete" },
            { tag: "errors", status: Zelvo.SessionStatus.finishedWithErrors, error: "", line: "Completed with errors" },
            { tag: "errors with message", status: Zelvo.SessionStatus.finishedWithErrors,
              error: "Disk full", line: "Disk full" },
            { tag: "declined", status: Zelvo.SessionStatus.declined, error: "", line: "Request declined" },
            { tag: "cancelled", status: Zelvo.SessionStatus.cancelled, error: "", line: "Transfer cancelled" },
        ].map((row) => Object.assign(row, { files: files }));
    }
    function test_statusLines(data) {
        showSend(data.status, data.files, 0, data.error);
        const sheet = openSheet(sheetComponent);
        compare(sheet.statusLine, data.line);
        const running = data.status === Zelvo.SessionStatus.waiting
                        || data.status === Zelvo.SessionStatus.transferring;
        compare(part(sheet, "cancelButton").visible, running);
        compare(part(sheet, "doneButton").visible, !running);
        compare(part(sheet, "progressBar").indeterminate, data.status === Zelvo.SessionStatus.waiting);
        compare(part(sheet, "title").text, "Sending to Kitchen Mac");
    }

    function test_pill() {
        const queued = Zelvo.FileTransferStatus.queued;
        const moving = Zelvo.FileTransferStatus.transferring;
        const done = Zelvo.FileTransferStatus.finished;
        showSend(Zelvo.SessionStatus.transferring,
                 [{ totalBytes: 1000, status: moving }, { totalBytes: 1000, status: queued }], 3400000);
        const sheet = openSheet(sheetComponent);
        compare(sheet.detailLine, "0/2 • 3.4 MB/s");
        verify(part(sheet, "detailPill").visible);
        showSend(Zelvo.SessionStatus.finished,
                 [{ totalBytes: 1000, status: done }, { totalBytes: 1000, status: Zelvo.FileTransferStatus.failed }],
                 3400000);
        compare(sheet.detailLine, "1/2");
        showSend(Zelvo.SessionStatus.finished, [{ totalBytes: 1000, status: done }]);
        compare(sheet.detailLine, "");
        verify(!part(sheet, "detailPill").visible);
    }

    // A receive: Escape cancels the server's session and the sheet waits for
    // the final state; Return or Escape then closes it, and nothing more is
    // asked of the engine.
    function test_cancelWhileRunningDoneAfterwards_data() {
        return [
            { tag: "Return", key: Qt.Key_Return },
            { tag: "Escape", key: Qt.Key_Escape },
        ];
    }
    function test_cancelWhileRunningDoneAfterwards(data) {
        storeHarness.offerFiles("S", "Léa's Pixel", ["holiday.mp4"], [1843200000]);
        compare(transfer.status, Zelvo.SessionStatus.transferring);
        const sheet = openSheet(sheetComponent);
        compare(part(sheet, "title").text, "Receiving from Léa's Pixel");
        keyClick(Qt.Key_Return);
        verify(transfer.active, "Return does nothing while running");
        keyClick(Qt.Key_Escape);
        verify(storeHarness.engineCalls().indexOf("cancel_server_session 1 S") >= 0,
               storeHarness.engineCalls().join(","));
        compare(transfer.status, Zelvo.SessionStatus.cancelled);
        verify(sheet.visible, "the sheet stays for the final state");
        verify(part(sheet, "doneButton").visible);
        const calls = storeHarness.engineCalls().length;
        keyClick(data.key);
        compare(storeHarness.engineCalls().length, calls, "nothing more to cancel once ended");
        verify(!transfer.active);
        tryCompare(sheet, "visible", false);
    }

    // Received files open and reveal; a file that failed offers nothing.
    function test_receivedFileRows() {
        storeHarness.offerFiles("S", "Office Desktop", ["report.pdf", "broken.zip"], [2048, 9]);
        const sheet = openSheet(sheetComponent);
        storeHarness.startFile("S", "2");
        compare(rowOf(sheet, "2").status, Zelvo.FileTransferStatus.transferring);
        verify(findChild(rowOf(sheet, "2"), "spinner").visible);
        storeHarness.failFile("S", "2", "Checksum mismatch");
        storeHarness.startFile("S", "1");
        storeHarness.progress("S", "1", 1024);
        storeHarness.finishFile("S", "1", "%PDF");
        storeHarness.endSession("S", "finished");
        compare(sheet.statusLine, "Completed with errors");
        compare(sheet.detailLine, "1/2");

        const saved = storeHarness.saveDirectory + "/report.pdf";
        const report = rowOf(sheet, "1");
        click(findChild(report, "rowButton"));
        compare(storeHarness.openedPaths, [saved]);
        click(findChild(report, "revealButton"));
        compare(storeHarness.revealedPaths, [saved]);
        verify(!findChild(report, "copyButton").visible);

        const broken = rowOf(sheet, "2");
        verify(findChild(broken, "errorText").visible);
        compare(findChild(broken, "errorText").text, "Checksum mismatch");
        verify(!findChild(broken, "revealButton").visible);
        click(findChild(broken, "rowButton"));
        compare(storeHarness.openedPaths.length, 1, "a failed file opens nothing");
    }

    // A received text: the row and its Copy button copy it, with a toast.
    function test_receivedTextRow() {
        storeHarness.offerText("S", "Anna's iPad", "https://example.org/recipes");
        const sheet = openSheet(sheetComponent);
        storeHarness.startFile("S", "1");
        storeHarness.finishFile("S", "1", "https://example.org/recipes");
        const row = rowOf(sheet, "1");
        click(findChild(row, "copyButton"));
        compare(storeHarness.copiedTexts, ["https://example.org/recipes"]);
        compare(store.window.toastMessage, store.window.strings.copied);
        click(findChild(row, "rowButton"));
        compare(storeHarness.copiedTexts.length, 2);
        verify(!findChild(row, "revealButton").visible);
        compare(storeHarness.openedPaths, []);
    }

    function test_sendingRowsOfferNoFolder() {
        showSend(Zelvo.SessionStatus.finished,
                 [{ fileName: "report.pdf", totalBytes: 2048, status: Zelvo.FileTransferStatus.finished,
                    savedPath: "/tmp/report.pdf" }]);
        const sheet = openSheet(sheetComponent);
        const row = rowOf(sheet, "file-1");
        verify(!findChild(row, "revealButton").visible);
        click(findChild(row, "rowButton"));
        compare(storeHarness.openedPaths, []);
        compare(storeHarness.copiedTexts, []);
    }

    function test_zeroSizesAndOverflow() {
        showSend(Zelvo.SessionStatus.transferring, [{ totalBytes: 0, status: Zelvo.FileTransferStatus.transferring }]);
        const sheet = openSheet(sheetComponent);
        compare(sheet.statusLine, "0% • 0 B / 0 B");
        showSend(Zelvo.SessionStatus.finished, [{ totalBytes: 0, status: Zelvo.FileTransferStatus.finished }]);
        compare(part(sheet, "progressBar").value, 1);
        showSend(Zelvo.SessionStatus.transferring,
                 [{ totalBytes: 100, transferredBytes: 900, status: Zelvo.FileTransferStatus.transferring }]);
        compare(sheet.statusLine, "100% • 100 B / 100 B");
    }

    // A session of ten thousand files: the sheet builds the rows it shows,
    // not one per file, and a file's progress moves its own row only.
    function test_aLargeSessionBuildsOnlyTheRowsOnScreen() {
        const names = [];
        const sizes = [];
        for (let i = 0; i < 10000; ++i) {
            names.push("IMG_" + (10000 + i) + ".jpg");
            sizes.push(4096);
        }
        storeHarness.offerFiles("S", "Camera", names, sizes);
        const sheet = openSheet(sheetComponent);
        const list = part(sheet, "rowList");
        compare(list.count, 10000);
        verify(list.height <= 280);
        waitForItemPolished(list);
        const built = builtRows(list);
        verify(built > 0 && built < 20, built + " rows built");
        storeHarness.startFile("S", "1");
        storeHarness.progress("S", "1", 2048);
        compare(rowOf(sheet, "1").status, Zelvo.FileTransferStatus.transferring);
        storeHarness.finishFile("S", "1", "jpeg");
        tryVerify(() => sheet.detailLine.indexOf("1/10000") === 0, 5000, sheet.detailLine);
    }

    function test_accessible() {
        storeHarness.offerText("S", "Anna's iPad", "hello");
        const sheet = openSheet(sheetComponent);
        storeHarness.startFile("S", "1");
        storeHarness.finishFile("S", "1", "hello");
        const row = rowOf(sheet, "1");
        const button = findChild(row, "rowButton");
        compare(button.Accessible.role, Accessible.Button);
        compare(button.Accessible.name, "hello");
        const copy = findChild(row, "copyButton");
        compare(copy.Accessible.name, "Copy hello");
        compare(part(sheet, "rowList").Accessible.role, Accessible.List);
        compare(part(sheet, "doneButton").Accessible.name, "Done");
        compare(part(sheet, "progressBar").Accessible.name, sheet.statusLine);
    }

    // The accessibility actions do what clicks do: the row, Copy, the
    // folder, Cancel and Done.
    function test_pressActions() {
        storeHarness.offerFiles("S", "Office Desktop", ["report.pdf", "note"], [2048, 5]);
        const sheet = openSheet(sheetComponent);
        verifyDialog(sheet, "Receiving from Office Desktop");
        storeHarness.startFile("S", "1");
        storeHarness.finishFile("S", "1", "%PDF");
        const saved = storeHarness.saveDirectory + "/report.pdf";
        const report = rowOf(sheet, "1");
        press(findChild(report, "rowButton"));
        compare(storeHarness.openedPaths, [saved]);
        compare(findChild(report, "revealButton").Accessible.name, "File manager report.pdf");
        press(findChild(report, "revealButton"));
        compare(storeHarness.revealedPaths, [saved]);
        press(part(sheet, "cancelButton"));
        compare(transfer.status, Zelvo.SessionStatus.cancelled);
        press(part(sheet, "doneButton"));
        verify(!transfer.active);
    }

    // A text copied with its button, then Return: Return is Done, and the
    // copy is not repeated; a file opened with its row, then Return: Done,
    // and the file is not opened again.
    function test_returnIsDoneAfterARowButtonWasClicked_data() {
        return [{ tag: "copy" }, { tag: "open" }];
    }
    function test_returnIsDoneAfterARowButtonWasClicked(data) {
        if (data.tag === "copy")
            storeHarness.offerText("S", "Anna's iPad", "hello");
        else
            storeHarness.offerFiles("S", "Anna's iPad", ["report.pdf"], [4]);
        const sheet = openSheet(sheetComponent);
        storeHarness.startFile("S", "1");
        storeHarness.finishFile("S", "1", "hello");
        storeHarness.endSession("S", "finished");
        const row = rowOf(sheet, "1");
        click(findChild(row, data.tag === "copy" ? "copyButton" : "rowButton"));
        const copies = storeHarness.copiedTexts.length;
        const opens = storeHarness.openedPaths.length;
        compare(copies + opens, 1);
        keyClick(Qt.Key_Return);
        compare(storeHarness.copiedTexts.length, copies, "the copy is not repeated");
        compare(storeHarness.openedPaths.length, opens, "the file is not opened again");
        verify(!transfer.active, "Return is Done");
        tryCompare(sheet, "visible", false);
    }
}
