import QtQuick
import QtTest
import Zelvo.Ui

PageTestCase {
    name: "SendView"

    Component {
        id: pageComponent
        SendView {}
    }
    SignalSpy { id: webSpy; signalName: "openWebSend" }
    SignalSpy { id: manageSpy; signalName: "openSelectedManage" }
    SignalSpy { id: manualSpy; signalName: "openManualConnect" }
    SignalSpy { id: textSpy; signalName: "openTextComposer" }
    SignalSpy { id: appsSpy; signalName: "openAppPicker" }

    function openPage(props) {
        const page = makePage(pageComponent, props);
        for (const spy of [webSpy, manageSpy, manualSpy, textSpy, appsSpy]) {
            spy.clear();
            spy.target = page;
        }
        return page;
    }
    function items(count) {
        const list = [];
        for (let i = 0; i < count; ++i)
            list.push({ fileName: "photo-" + (i + 1) + ".jpg", size: 1000 + i, fileType: "image" });
        return list;
    }
    function devices() {
        return [{ alias: "Kitchen Mac", host: "192.168.1.42" },
                { alias: "Pixel 8", host: "192.168.1.77", deviceType: "mobile", deviceModel: "Pixel 8" },
                { alias: "Studio", host: "10.0.0.9", https: true, port: 53317 }];
    }
    // The device cards the grid holds now, in the grid's order (a cell's card
    // is made in the background: cells without theirs yet are left out).
    function cardsOf(page) {
        const grid = part(page, "deviceGrid");
        const cards = [];
        const kids = grid.contentItem.children;
        for (let i = 0; i < kids.length; ++i) {
            const cell = kids[i];
            if (cell.visible && cell.device !== undefined && cell.card)
                cards.push(cell);
        }
        cards.sort((a, b) => a.y - b.y || a.x - b.x);
        return cards.map((cell) => cell.card);
    }

    function test_scansOnEveryShowing() {
        const scans = storeHarness.scansStarted;
        const page = openPage();
        compare(storeHarness.scansStarted - scans, 1);
        settleScan();
        page.visible = false;
        compare(storeHarness.scansStarted - scans, 1);
        page.visible = true;
        compare(storeHarness.scansStarted - scans, 2);
        settleScan();
        // A page made while hidden scans when it is first shown.
        const hidden = openPage({ visible: false });
        compare(storeHarness.scansStarted - scans, 2);
        hidden.visible = true;
        compare(storeHarness.scansStarted - scans, 3);
    }

    function test_emptySelection() {
        const page = openPage();
        compare(part(page, "selectionTitle").text, "1. Choose what to send");
        verify(!part(page, "countBadge").visible);
        verify(!part(page, "manageButton").visible);
        verify(!part(page, "clearButton").visible);
        verify(part(page, "dropHint").visible);
        verify(!part(page, "chipRow").visible);
        verify(part(page, "webSendButton").visible);
    }

    function test_badgeAndChips_data() {
        return [
            { tag: "one", count: 1, badge: "1 item", chips: 1 },
            { tag: "three", count: 3, badge: "3 items", chips: 3 },
            { tag: "twelve", count: 12, badge: "12 items", chips: 12 },
            { tag: "fifteen", count: 15, badge: "15 items", chips: 12 },
            { tag: "ten thousand", count: 10000, badge: "10000 items", chips: 12 },
        ];
    }
    function test_badgeAndChips(data) {
        storeHarness.setSelection(items(data.count));
        const page = openPage();
        compare(part(page, "selectionTitle").text, "Ready to send");
        compare(part(page, "countText").text, data.badge);
        const chips = part(page, "chipRow");
        compare(chips.count, data.chips);
        // Only the chips in view exist.
        verify(partsNamed(chips, "chip").length <= data.chips);
        verify(!part(page, "dropHint").visible);
        verify(part(page, "manageButton").visible);
    }

    function test_chipRemoveAndClear() {
        storeHarness.setSelection(items(14));
        const page = openPage();
        const chips = part(page, "chipRow");
        tryVerify(() => partsNamed(chips, "chip").length >= 2);
        const second = partsNamed(chips, "chip").filter((c) => c.name === "photo-2.jpg")[0];
        click(part(second, "removeButton"));
        compare(store.selection.selectedItems.count, 13);
        // The thirteenth item moves up into the twelve chips.
        compare(chips.count, 12);
        compare(part(page, "countText").text, "13 items");
        click(part(page, "clearButton"));
        compare(store.selection.selectedItems.count, 0);
        verify(part(page, "dropHint").visible);
    }

    function test_dropHighlight_data() {
        return [{ tag: "empty", count: 0 }, { tag: "with items", count: 2 }];
    }
    function test_dropHighlight(data) {
        storeHarness.setSelection(items(data.count));
        const page = openPage();
        const border = part(page, "dropBorder");
        compare(border.border.width, 0);
        store.window.setDropTargeted(true);
        compare(border.border.width, 2);
        compare(String(border.border.color), String(Look.emerald));
        if (data.count === 0) {
            compare(String(part(page, "dropHintIcon").color), String(Look.emerald));
            compare(String(part(page, "dropHintText").color), String(Look.primaryText));
        }
        store.window.setDropTargeted(false);
    }

    function test_tilesAndRequests() {
        const page = openPage();
        click(part(page, "textTile"));
        click(part(page, "appsTile"));
        compare([textSpy.count, appsSpy.count], [1, 1]);
        click(part(page, "webSendButton"));
        click(part(page, "addressButton"));
        compare([webSpy.count, manualSpy.count], [1, 1]);
    }

    // The page's own panels: several files, media only for Photos, a folder
    // for Folder; a cancelled panel adds nothing, a chosen file is selected.
    function test_panels_data() {
        return [
            { tag: "files", tile: "filesTile", folder: false, media: false },
            { tag: "photos", tile: "photosTile", folder: false, media: true },
            { tag: "folder", tile: "folderTile", folder: true, media: false },
        ];
    }
    function test_panels(data) {
        const page = openPage();
        click(part(page, data.tile));
        // Folders go to the desktop's chooser first; without one (as here)
        // the application's own panel opens.
        tryVerify(() => findChild(page, "openPanel") !== null, 5000, "a panel was opened");
        let dialog = findChild(page, "openPanel");
        compare(dialog.selectedFolder !== undefined, data.folder);
        if (!data.folder) {
            compare(dialog.fileMode, 1 /* FileDialog.OpenFiles */);
            compare(dialog.nameFilters.length, data.media ? 1 : 0);
            if (data.media) {
                for (const ext of ["*.jpg", "*.png", "*.heic", "*.mov", "*.mp4"])
                    verify(dialog.nameFilters[0].indexOf(ext) > 0, ext);
            }
        }
        dialog.reject();
        wait(50);
        compare(store.selection.selectedItems.count, 0);
        // What a panel hands over goes to the selection.
        page.addPicked([storeHarness.makeFile("a.txt", "a"), storeHarness.makeFile("b c.png", "b")]);
        tryCompare(store.selection.selectedItems, "count", 2);
        page.addPicked([]);
        wait(50);
        compare(store.selection.selectedItems.count, 2);
    }

    // Every folder the desktop's chooser hands over joins the selection.
    function test_several_folders_from_the_chooser() {
        const page = openPage();
        const folders = ["Holiday", "Tax 2025"].map((name) => {
            const file = String(storeHarness.makeFile(name + "/notes.txt", "x"));
            return file.substring(0, file.lastIndexOf("/"));
        });
        part(page, "folderChooser").chosen(folders);
        tryCompare(store.selection.selectedItems, "count", 2);
        part(page, "folderChooser").chosen([]);
        wait(50);
        compare(store.selection.selectedItems.count, 2);
    }

    function test_sendModeSavesWithoutRestart() {
        const page = openPage();
        settleScan();
        const restarts = storeHarness.networkRestarts;
        const picker = part(page, "sendModePicker");
        picker.activated(Zelvo.SendMode.multiple);
        compare(store.appSettings.sendMode, Zelvo.SendMode.multiple);
        compare(storeHarness.storedSettings().sendMode, "multiple");
        compare(storeHarness.networkRestarts, restarts);
        compare(picker.value, Zelvo.SendMode.multiple);
    }

    function test_scanButtonFollowsScanning() {
        const page = openPage();
        settleScan();
        const scan = part(page, "scanButton");
        verify(scan.enabled);
        compare(scan.text, "Scan");
        storeHarness.holdScan(true);
        verify(!scan.enabled);
        compare(scan.text, "Scanning…");
        verify(part(page, "scanProgress").running);
        const scans = storeHarness.scansStarted;
        mouseClick(scan);
        compare(storeHarness.scansStarted, scans);
        storeHarness.holdScan(false);
        click(scan);
        compare(storeHarness.scansStarted, scans + 1);
    }

    function test_emptyStateAndMulticastHint() {
        const page = openPage();
        settleScan();
        storeHarness.failMulticast();
        const hint = part(page, "multicastHint");
        const empty = part(page, "emptyState");
        verify(hint.visible);
        verify(empty.visible);
        verify(hint.mapToItem(page, 0, 0).y < empty.mapToItem(page, 0, 0).y);
        compare(cardsOf(page).length, 0);
        storeHarness.setDeviceRecords(devices());
        verify(!empty.visible);
        verify(part(page, "tapHint").visible);
        tryVerify(() => cardsOf(page).length === 3, 3000, "three cards");
    }

    function test_gridKeepsStoreOrderAndStarOnlyToggles() {
        storeHarness.setDeviceRecords(devices());
        const page = openPage();
        tryVerify(() => cardsOf(page).length === 3, 3000, "three cards");
        compare(cardsOf(page).map((c) => c.alias), ["Kitchen Mac", "Pixel 8", "Studio"]);
        compare(cardsOf(page).map((c) => c.reach),
                ["HTTP • 192.168.1.42:3333", "Pixel 8 • 192.168.1.77:3333", "HTTPS • 10.0.0.9:53317"]);
        compare(cardsOf(page).map((c) => c.tag), ["#42", "#77", "#9"]);
        click(part(cardsOf(page)[2], "starButton"));
        verify(store.peers.isFavorite("fp-Studio"));
        verify(cardsOf(page)[2].isFavorite);
        compare(cardsOf(page).map((c) => c.alias), ["Kitchen Mac", "Pixel 8", "Studio"]);
        verify(accessibility.press(part(cardsOf(page)[2], "starButton")));
        verify(!cardsOf(page)[2].isFavorite);
        verify(!store.transfers.activeTransfer.active, "the star sends nothing");
    }

    function test_cardSendsWithoutPin_data() {
        return [{ tag: "click", press: false }, { tag: "accessibility", press: true }];
    }
    function test_cardSendsWithoutPin(data) {
        storeHarness.setDeviceRecords(devices());
        storeHarness.setSelection(items(2));
        const page = openPage();
        tryVerify(() => cardsOf(page).length === 3, 3000, "three cards");
        const button = part(cardsOf(page)[1], "sendButton");
        if (data.press)
            verify(accessibility.press(button));
        else
            click(button);
        verify(store.transfers.activeTransfer.active);
        compare(store.transfers.activeTransfer.peerAlias, "Pixel 8");
        verify(!store.peers.pinPrompt.active);
        compare(store.window.toastMessage, "");
    }

    function test_emptySelectionSendToasts() {
        storeHarness.setDeviceRecords(devices());
        const page = openPage();
        tryVerify(() => cardsOf(page).length === 3, 3000, "three cards");
        const button = part(cardsOf(page)[0], "sendButton");
        verify(button.enabled);
        click(button);
        verify(!store.transfers.activeTransfer.active);
        compare(store.window.toastMessage, "1. Choose what to send");
    }

    // However many devices are found, only the cards on screen are made, and
    // scrolling reaches the last one.
    function test_fiveThousandDevicesMakeOnlyTheCardsOnScreen() {
        const many = [];
        for (let i = 0; i < 5000; ++i)
            many.push({ alias: "Device " + i, host: "10.1." + Math.floor(i / 250) + "." + (i % 250 + 1) });
        storeHarness.setDeviceRecords(many);
        const page = openPage();
        const grid = part(page, "deviceGrid");
        compare(grid.count, 5000);
        tryVerify(() => cardsOf(page).length > 0);
        const made = grid.contentItem.children.length;
        verify(made < 100, made + " items in the grid");
        grid.positionViewAtEnd();
        waitForRendering(grid);
        tryVerify(() => cardsOf(page).some((c) => c.alias === "Device 4999"));
        verify(grid.contentItem.children.length < 120, "cards are reused, not piled up");
    }

    function test_accessible() {
        storeHarness.setDeviceRecords(devices());
        storeHarness.setSelection(items(2));
        const page = openPage();
        tryVerify(() => cardsOf(page).length === 3, 3000, "three cards");
        checkAccessible(page);
    }

    // Every button does, on Press, what a click does, and every text a person
    // reads is in the tree: titles, badge, hints, a card's name and reach.
    function test_accessibility() {
        storeHarness.setDeviceRecords(devices());
        storeHarness.setSelection(items(2));
        const page = openPage();
        settleScan();
        tryVerify(() => cardsOf(page).length === 3, 3000, "three cards");
        storeHarness.failMulticast();
        checkTextsInTree(page);
        const texts = accessibility.treeTexts(page);
        for (const text of ["Ready to send", "2 items", "2. Nearby Devices", "Click a device below to start sending",
                            "Pixel 8 • 192.168.1.77:3333", store.window.strings.multicastBlockedHint])
            verify(texts.some((t) => t.indexOf(text) >= 0), text + " is in the tree");
        // The file panels and the cards would leave the page; they are pressed
        // in the tests above.
        pressEveryButton(page, (item) => ["filesTile", "photosTile", "folderTile", "sendButton", "clearButton",
                                          "removeButton"].indexOf(item.objectName) >= 0);
        compare([webSpy.count, manageSpy.count, manualSpy.count, textSpy.count, appsSpy.count], [1, 1, 1, 1, 1]);

        const empty = openPage();
        storeHarness.setSelection([]);
        storeHarness.setDeviceRecords([]);
        checkTextsInTree(empty);
        const emptyTexts = accessibility.treeTexts(empty);
        for (const text of ["1. Choose what to send", store.window.strings.dropHint,
                            store.window.strings.noDevicesFound, store.window.strings.scanHint])
            verify(emptyTexts.indexOf(text) >= 0, text + " is in the tree");
    }
}
