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
            list.push(store.makeFileItem("photo-" + (i + 1) + ".jpg", 1000 + i, { fileType: "image" }));
        return list;
    }
    function devices() {
        return [store.makeDevice("Kitchen Mac", "192.168.1.42", "fp-a", { deviceModel: null }),
                store.makeDevice("Pixel 8", "192.168.1.77", "fp-b", { deviceType: "mobile", deviceModel: "Pixel 8" }),
                store.makeDevice("Studio", "10.0.0.9", "fp-c")];
    }

    function test_scansOnEveryShowing() {
        const page = openPage();
        compare(store.callCount("scanNearbyDevices"), 1);
        page.visible = false;
        compare(store.callCount("scanNearbyDevices"), 1);
        page.visible = true;
        compare(store.callCount("scanNearbyDevices"), 2);
        // A page made while hidden scans when it is first shown.
        store.clearCalls();
        const hidden = openPage({ visible: false });
        compare(store.callCount("scanNearbyDevices"), 0);
        hidden.visible = true;
        compare(store.callCount("scanNearbyDevices"), 1);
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
        ];
    }
    function test_badgeAndChips(data) {
        store.setState({ selectedItems: items(data.count) });
        const page = openPage();
        compare(part(page, "selectionTitle").text, "Ready to send");
        compare(part(page, "countText").text, data.badge);
        compare(partsNamed(page, "chip").length, data.chips);
        verify(!part(page, "dropHint").visible);
        verify(part(page, "manageButton").visible);
    }

    function test_chipRemoveAndClear() {
        const list = items(3);
        store.setState({ selectedItems: list });
        const page = openPage();
        const remove = part(partsNamed(page, "chip")[1], "removeButton");
        click(remove);
        compare(store.lastCall("removeSelectedItem").args, [list[1].id]);
        compare(partsNamed(page, "chip").length, 2);
        compare(part(page, "countText").text, "2 items");
        click(part(page, "clearButton"));
        compare(store.callCount("clearSelection"), 1);
        verify(part(page, "dropHint").visible);
    }

    function test_dropHighlight_data() {
        return [{ tag: "empty", count: 0 }, { tag: "with items", count: 2 }];
    }
    function test_dropHighlight(data) {
        store.setState({ selectedItems: items(data.count) });
        const page = openPage();
        const border = part(page, "dropBorder");
        compare(border.border.width, 0);
        store.setState({ isDropTargeted: true });
        compare(border.border.width, 2);
        compare(String(border.border.color), String(Look.emerald));
        if (data.count === 0) {
            compare(String(part(page, "dropHintIcon").color), String(Look.emerald));
            compare(String(part(page, "dropHintText").color), String(Look.primaryText));
        }
    }

    function test_tilesAndRequests() {
        const page = openPage();
        const asked = [];
        page.choose = function (mediaOnly, directories, done) {
            asked.push([mediaOnly, directories]);
            done(directories ? ["file:///home/user/Projects"] : ["file:///home/user/a.txt", "file:///home/user/b%20c.png"]);
        };
        click(part(page, "filesTile"));
        click(part(page, "photosTile"));
        click(part(page, "folderTile"));
        compare(asked, [[false, false], [true, false], [false, true]]);
        compare(store.callCount("addUrlsToSelection"), 3);
        compare(store.callsNamed("addUrlsToSelection")[0].args, [["file:///home/user/a.txt", "file:///home/user/b%20c.png"]]);
        click(part(page, "textTile"));
        click(part(page, "appsTile"));
        compare([textSpy.count, appsSpy.count], [1, 1]);
        click(part(page, "webSendButton"));
        click(part(page, "addressButton"));
        compare([webSpy.count, manualSpy.count], [1, 1]);
    }

    // The page's own panels: several files, media only for Photos, a folder
    // for Folder; a cancelled panel adds nothing.
    function test_defaultPanels_data() {
        return [
            { tag: "files", tile: "filesTile", folder: false, media: false },
            { tag: "photos", tile: "photosTile", folder: false, media: true },
            { tag: "folder", tile: "folderTile", folder: true, media: false },
        ];
    }
    function test_defaultPanels(data) {
        const page = openPage();
        click(part(page, data.tile));
        const dialog = findChild(page, "openPanel");
        verify(dialog, "a panel was opened");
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
        compare(store.callCount("addUrlsToSelection"), 0);
    }

    function test_cancelledPanelChangesNothing() {
        const page = openPage();
        page.choose = function (mediaOnly, directories, done) { done([]); };
        click(part(page, "filesTile"));
        compare(store.callCount("addUrlsToSelection"), 0);
        compare(store.selectedItems.length, 0);
    }

    function test_sendModeSavesWithoutRestart() {
        const page = openPage();
        store.clearCalls();
        const picker = part(page, "sendModePicker");
        picker.activated("multiple");
        compare(store.settings.sendMode, "multiple");
        compare(names(store.calls), "saveSettings,applyThemeAppearance");
        compare(store.lastCall("saveSettings").args[0].sendMode, "multiple");
        compare(picker.value, "multiple");
    }

    function test_scanButtonFollowsScanning() {
        const page = openPage();
        const scan = part(page, "scanButton");
        verify(scan.enabled);
        compare(scan.text, "Scan");
        store.setState({ isScanning: true });
        verify(!scan.enabled);
        compare(scan.text, "Scanning…");
        verify(part(page, "scanProgress").running);
        store.clearCalls();
        mouseClick(scan);
        compare(store.callCount("scanNearbyDevices"), 0);
        store.setState({ isScanning: false });
        click(scan);
        compare(store.callCount("scanNearbyDevices"), 1);
    }

    function test_emptyStateAndMulticastHint() {
        store.setState({ multicastError: true, isScanning: true });
        const page = openPage();
        const hint = part(page, "multicastHint");
        const empty = part(page, "emptyState");
        verify(hint.visible);
        verify(empty.visible);
        verify(hint.mapToItem(page, 0, 0).y < empty.mapToItem(page, 0, 0).y);
        verify(!part(page, "deviceGrid").visible);
        store.setState({ nearbyDevices: devices() });
        verify(!empty.visible);
        verify(part(page, "tapHint").visible);
    }

    function test_gridKeepsStoreOrderAndStarOnlyToggles() {
        store.setState({ nearbyDevices: devices() });
        const page = openPage();
        const cards = () => cardsOf(page);
        compare(cards().map((c) => c.device.alias), ["Kitchen Mac", "Pixel 8", "Studio"]);
        store.clearCalls();
        click(part(cards()[2], "starButton"));
        compare(names(store.calls), "toggleFavorite");
        verify(cards()[2].isFavorite);
        compare(cards().map((c) => c.device.alias), ["Kitchen Mac", "Pixel 8", "Studio"]);
        click(part(cards()[2], "starButton"));
        verify(!cards()[2].isFavorite);
        compare(store.callCount("sendToDevice"), 0);
    }

    function test_cardSendsWithoutPin() {
        store.setState({ nearbyDevices: devices(), selectedItems: items(2) });
        const page = openPage();
        const card = cardsOf(page)[1];
        click(part(card, "sendButton"));
        compare(store.lastCall("sendToDevice").args, [store.nearbyDevices[1], null]);
        compare(store.toastMessage, null);
    }

    function test_emptySelectionSendToasts() {
        store.setState({ nearbyDevices: devices() });
        const page = openPage();
        const card = cardsOf(page)[0];
        verify(part(card, "sendButton").enabled);
        click(part(card, "sendButton"));
        compare(store.callCount("sendToDevice"), 1);
        compare(store.toastMessage, "1. Choose what to send");
    }

    function test_accessible() {
        store.setState({ nearbyDevices: devices(), selectedItems: items(2) });
        const page = openPage();
        checkAccessible(page);
    }
}
