import QtQuick
import QtTest
import Zelvo.Ui

// Every sheet with realistic content (long names, many files, a running
// transfer), over the real store, in light and dark, at the window's default
// and minimum sizes, saved as PNGs for people to look at and checked not to
// be blank and to fit the window uncut.
StoreSheetTestCase {
    id: shots
    name: "SheetScreenshots"
    // The window's default size.
    width: 940
    height: 640

    // What lies behind a sheet: the window's own background with a little of
    // the page, so that the dimming and the material have something to show.
    Rectangle {
        id: page
        anchors.fill: parent
        z: -1
        color: Look.detailBackground
        Rectangle {
            x: 0; y: 0; width: 220; height: parent.height
            color: Look.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.03)
        }
        Rectangle {
            x: 620; y: 80; width: 260; height: 260; radius: 130
            color: Look.alpha(Look.emerald, Look.dark ? 0.3 : 0.2)
        }
        Text {
            x: 250; y: 28
            text: "Send"
            font.pixelSize: 26
            font.bold: true
            color: Look.primaryText
        }
    }

    Component { id: incomingComponent; IncomingRequestSheet {} }
    Component { id: transferComponent; ActiveTransferSheet {} }
    Component { id: pinComponent; PinPromptSheet {} }
    Component { id: webShareComponent; WebShareSheet {} }
    Component { id: addressesComponent; LocalAddressesSheet {} }
    Component { id: selectedComponent; SelectedItemsSheet {} }
    Component { id: manualComponent; ManualConnectSheet {} }
    Component { id: textComponent; EnterTextSheet {} }
    Component { id: appsComponent; AppPickerSheet {} }
    Component { id: historyComponent; ReceiveHistorySheet {} }

    function cleanup() {
        shots.width = 940;
        shots.height = 640;
        Look.dark = false;
        Look.useLiquidGlass = true;
        Look.animations = true;
        Look.backdropItem = null;
    }

    // ---- realistic content ---------------------------------------------------
    function offers() {
        const names = [
            ["IMG_20261216_184512_HDR_Night_Mode_Portrait_Final_Edit.jpg", 6843211, "image"],
            ["Holiday in Lisbon – day 3 (4K, stabilised).mp4", 1843200000, "video"],
            ["Quarterly report Q4 2026 — final, signed by the board.pdf", 2451987, "pdf"],
            ["notes.txt", 1843, "text"],
            ["zelvo-companion-2.4.1-arm64.apk", 48311022, "apk"],
            ["Archive of the old project (do not delete).zip", 734003200, "other"],
            ["IMG_20261216_184530.jpg", 5120331, "image"],
            ["IMG_20261216_184533.jpg", 4980112, "image"],
            ["Screen Recording 2026-12-16 at 18.51.02.mov", 98233412, "video"],
            ["boarding-pass.pdf", 183224, "pdf"],
            ["empty placeholder", 0, "other"],
            ["IMG_20261216_184541.jpg", 5320876, "image"],
        ];
        return names.map((n) => ({ fileName: n[0], size: n[1], fileType: n[2] }));
    }
    function runningFiles() {
        return [
            { fileName: "IMG_20261216_184512_HDR_Night_Mode_Portrait_Final_Edit.jpg", fileType: "image",
              totalBytes: 6843211, status: "finished", savedPath: "/home/ana/Downloads/Zelvo/IMG_1.jpg" },
            { fileName: "Quarterly report Q4 2026 — final, signed by the board.pdf", fileType: "pdf",
              totalBytes: 2451987, status: "finished", savedPath: "/home/ana/Downloads/Zelvo/report.pdf" },
            { fileName: "Holiday in Lisbon – day 3 (4K, stabilised).mp4", fileType: "video",
              totalBytes: 1843200000, transferredBytes: 712000000, status: "transferring" },
            { fileName: "Archive of the old project (do not delete).zip", fileType: "other",
              totalBytes: 734003200, status: "failed", error: "Checksum did not match (attempt 3 of 3)" },
            { fileName: "Screen Recording 2026-12-16 at 18.51.02.mov", fileType: "video",
              totalBytes: 98233412, status: "queued" },
            { fileName: "boarding-pass.pdf", fileType: "pdf", totalBytes: 183224, status: "queued" },
            { fileName: "zelvo-companion-2.4.1-arm64.apk", fileType: "apk", totalBytes: 48311022,
              status: "skipped" },
        ];
    }
    function finishedFiles() {
        return [
            { fileName: "Meeting notes", fileType: "text", totalBytes: 412, status: "finished",
              textContent: "Agenda: budget, hiring, the new office in Porto." },
            { fileName: "IMG_20261216_184512_HDR_Night_Mode_Portrait_Final_Edit.jpg", fileType: "image",
              totalBytes: 6843211, status: "finished",
              savedPath: "/home/ana/Downloads/Zelvo/IMG_20261216_184512.jpg" },
            { fileName: "boarding-pass.pdf", fileType: "pdf", totalBytes: 183224, status: "finished",
              savedPath: "/home/ana/Downloads/Zelvo/boarding-pass.pdf" },
            { fileName: "Archive of the old project (do not delete).zip", fileType: "other",
              totalBytes: 734003200, status: "failed", error: "Disk full" },
        ];
    }
    // Rows of a send as the harness takes them: statuses as the enum.
    function sendRows(files) {
        const statuses = { queued: Zelvo.FileTransferStatus.queued,
                           transferring: Zelvo.FileTransferStatus.transferring,
                           finished: Zelvo.FileTransferStatus.finished,
                           failed: Zelvo.FileTransferStatus.failed,
                           skipped: Zelvo.FileTransferStatus.skipped };
        return files.map((f) => Object.assign({}, f, { status: statuses[f.status || "queued"] }));
    }
    function selection() {
        const items = [
            ["IMG_20261216_184512_HDR_Night_Mode_Portrait_Final_Edit.jpg", 6843211, "image"],
            ["Projects/zelvo/docs/architecture-overview-with-diagrams-v7.pdf", 3310022, "pdf"],
            ["Holiday in Lisbon – day 3 (4K, stabilised).mp4", 1843200000, "video"],
            ["https://example.org/articles/how-to-share-files-on-a-local-network…", 96, "text"],
            ["Text Editor.zip", 18233001, "other"],
            ["IMG_20261216_184530.jpg", 5120331, "image"],
            ["IMG_20261216_184533.jpg", 4980112, "image"],
            ["budget-2027.ods", 88213, "other"],
            ["empty.txt", 0, "other"],
        ];
        return items.map((n) => ({ fileName: n[0], size: n[1], fileType: n[2] }));
    }
    function apps() {
        const list = [
            ["Audacity", "org.audacityteam.Audacity", "3.2.4"],
            ["Calculator", "org.gnome.Calculator", "43.0.1"],
            ["Document Viewer with a rather long name for a viewer", "org.gnome.Evince", ""],
            ["Files", "org.gnome.Nautilus", "43.2"],
            ["Firefox ESR", "org.mozilla.firefox.esr.beta.channel.extended-support", "115.6.0esr"],
            ["GIMP", "org.gimp.GIMP", "2.10.34"],
            ["Inkscape", "org.inkscape.Inkscape", "1.2.2"],
            ["LibreOffice Writer", "org.libreoffice.LibreOffice.writer", "7.4.7.2"],
            ["Text Editor", "org.gnome.TextEditor", "43.2"],
            ["VLC media player", "org.videolan.VLC", "3.0.20"],
        ];
        return list.map((a) => ({ name: a[0], bundleId: a[1], version: a[2],
                                  path: "/home/ana/Applications/" + a[0] + ".AppImage",
                                  iconName: a[0] === "Calculator" ? sheetTools.tempPath("calculator.png") : "" }));
    }
    function history() {
        return [
            { fileName: "IMG_20261216_184512_HDR_Night_Mode_Portrait_Final_Edit.jpg", fileType: "image",
              size: 6843211, senderAlias: "Léa's Pixel 8 Pro", savedPath: "/home/ana/Downloads/Zelvo/IMG_1.jpg" },
            { fileName: "Link from Anna", fileType: "text", size: 28, senderAlias: "Anna's iPad",
              textContent: "https://example.org/recipes" },
            { fileName: "Quarterly report Q4 2026 — final, signed by the board.pdf", fileType: "pdf",
              size: 2451987, senderAlias: "Office Desktop (Windows 11)", savedPath: "/home/ana/Downloads/Zelvo/q4.pdf" },
            { fileName: "Holiday in Lisbon – day 3 (4K, stabilised).mp4", fileType: "video", size: 1843200000,
              senderAlias: "Léa's Pixel 8 Pro", savedPath: "/home/ana/Downloads/Zelvo/lisbon.mp4" },
            { fileName: "zelvo-companion-2.4.1-arm64.apk", fileType: "apk", size: 48311022,
              senderAlias: "Build server", savedPath: "/home/ana/Downloads/Zelvo/companion.apk" },
            { fileName: "lost.bin", size: 0, senderAlias: "Kitchen Mac" },
            { fileName: "boarding-pass.pdf", fileType: "pdf", size: 183224, savedPath: "/home/ana/b.pdf" },
            { fileName: "IMG_20261216_184541.jpg", fileType: "image", size: 5320876, savedPath: "/home/ana/i.jpg" },
        ];
    }

    // ---- the shots -------------------------------------------------------------
    function test_sheets_data() {
        const rows = [];
        const scenes = [
            { tag: "incoming-request", component: incomingComponent, script: function () {
                store.appSettings.setQuickSave(Zelvo.QuickSaveMode.off);
                storeHarness.offer("S", "Léa's Pixel 8 Pro", offers());
                store.transfers.setIncomingFileSelected("4", false);
            } },
            { tag: "active-transfer-running", component: transferComponent, script: function () {
                storeHarness.showSend("Office Desktop (Windows 11)", Zelvo.SessionStatus.transferring,
                                      sendRows(runningFiles()), 48213000, "");
            } },
            { tag: "active-transfer-waiting", component: transferComponent, script: function () {
                storeHarness.showSend("Léa's Pixel 8 Pro", Zelvo.SessionStatus.waiting,
                    sendRows([{ fileName: "Holiday in Lisbon – day 3 (4K, stabilised).mp4", fileType: "video",
                                totalBytes: 1843200000 }]), 0, "");
            } },
            { tag: "active-transfer-finished", component: transferComponent, script: function () {
                // A receive as the engine reports it: a text, two files saved,
                // one that could not be.
                const files = finishedFiles();
                storeHarness.offer("R", "Anna's iPad", files.map((f) => ({
                    fileName: f.fileName, size: f.totalBytes, fileType: f.fileType,
                    preview: f.textContent === undefined ? null : f.textContent })));
                for (let i = 0; i < files.length; ++i) {
                    const id = String(i + 1);
                    storeHarness.startFile("R", id);
                    if (files[i].status === "failed")
                        storeHarness.failFile("R", id, files[i].error);
                    else
                        storeHarness.finishFile("R", id, files[i].textContent || "content");
                }
                storeHarness.endSession("R", "finished");
            } },
            { tag: "pin-prompt", component: pinComponent, script: function () {
                storeHarness.setSelection(selection());
                storeHarness.showPinPrompt("Office Desktop", "192.168.1.23", true);
            } },
            { tag: "web-share-receive", component: webShareComponent,
              props: { context: Zelvo.WebShareContext.receiveFromWeb }, script: function () {
                store.appSettings.setUseHttps(true);
                storeHarness.setLocalIps(["192.168.178.123", "10.8.0.2"]);
                store.network.stopWebShare("4821");
            } },
            { tag: "web-share-send", component: webShareComponent,
              props: { context: Zelvo.WebShareContext.sendViaWeb }, script: function () {
                storeHarness.setSelection(selection());
            } },
            { tag: "web-share-send-empty", component: webShareComponent,
              props: { context: Zelvo.WebShareContext.sendViaWeb } },
            { tag: "local-addresses", component: addressesComponent, script: function () {
                store.appSettings.setUseHttps(true);
                storeHarness.setLocalIps(["192.168.178.123", "10.8.0.2", "172.20.144.1"]);
            } },
            { tag: "selected-items", component: selectedComponent, script: function () {
                storeHarness.setSelection(selection());
            } },
            { tag: "manual-connect", component: manualComponent, after: function (sheet) {
                sheet.address = "192.168.178.135:53317";
            } },
            { tag: "enter-text", component: textComponent, after: function (sheet) {
                sheet.text = "Hi Anna,\n\nhere is the link to the recipes we talked about:\n"
                             + "https://example.org/recipes/portuguese/pasteis-de-nata-with-a-very-long-address\n\n"
                             + "See you on Saturday!";
            } },
            { tag: "app-picker", component: appsComponent, script: function () {
                sheetTools.writeIcon(sheetTools.tempPath("calculator.png"));
                storeHarness.setInstalledApps(apps());
            } },
            { tag: "app-picker-loading", component: appsComponent, script: function () {
                storeHarness.setLoadingApps(true);
            } },
            { tag: "receive-history", component: historyComponent, script: function () {
                storeHarness.setHistory(history());
            } },
            { tag: "receive-history-empty", component: historyComponent },
        ];
        const sizes = [{ name: "", width: 940, height: 640 }, { name: "-minimum", width: 780, height: 540 }];
        for (const size of sizes) {
            for (const scheme of ["light", "dark"]) {
                for (const scene of scenes) {
                    rows.push(Object.assign({}, scene, { tag: scene.tag + size.name + "-" + scheme,
                                                         dark: scheme === "dark",
                                                         width: size.width, height: size.height }));
                }
            }
        }
        // The plain look once per scheme, on the busiest sheet.
        rows.push(Object.assign({}, scenes[1], { tag: "active-transfer-running-plain-light", dark: false, plain: true,
                                                 width: 940, height: 640 }));
        rows.push(Object.assign({}, scenes[1], { tag: "active-transfer-running-plain-dark", dark: true, plain: true,
                                                 width: 940, height: 640 }));
        return rows;
    }
    function test_sheets(data) {
        Look.dark = data.dark;
        Look.useLiquidGlass = !data.plain;
        Look.animations = false;
        Look.backdropItem = page;
        shots.width = data.width;
        shots.height = data.height;
        if (data.script)
            data.script();
        const sheet = openSheet(data.component, data.props || {});
        if (data.after)
            data.after(sheet);
        // Settled: laid out, and the web share sheet has followed its
        // content's height.
        waitForRendering(sheet.contentItem);
        tryVerify(() => Math.abs(sheet.height - Math.min(sheet.implicitHeight, sheet.maximumHeight)) < 1,
                  5000, "height settled");
        if (data.tag.indexOf("web-share-receive") === 0)
            tryVerify(() => findChild(sheet.contentItem, "qrImage").status === Image.Ready, 5000, "QR shown");
        waitForRendering(shots);

        // The sheet lies within the window, uncut.
        verify(sheet.x >= 0 && sheet.y >= 0, "sheet inside the window");
        verify(sheet.x + sheet.width <= shots.width && sheet.y + sheet.height <= shots.height,
               "sheet of " + sheet.width + " x " + sheet.height + " fits the window");

        const path = sheetTools.screenshotPath("sheet-" + data.tag + ".png");
        grabImage(shots).save(path);
        const seen = sheetTools.inspectImage(path, Qt.rect(sheet.x, sheet.y, sheet.width, sheet.height));
        verify(seen.width === shots.width && seen.height === shots.height, "saved " + path);
        verify(seen.colours > 60, data.tag + ": only " + seen.colours + " colours");
        // Text shows as dark on light or light on dark.
        verify(seen.dark > 200, data.tag + ": dark pixels " + seen.dark);
        verify(seen.light > 200, data.tag + ": light pixels " + seen.light);
        sheet.close();
    }
}
