import QtQuick
import QtTest
import Zelvo.Ui

// Screenshots of the window with each page, at its default size and at its
// smallest, in the light and the dark look, and of the pages and the About
// modal on their own, with realistic content over the real store; saved for a
// person to look at and checked not to be blank.
TestCase {
    id: testCase
    name: "PageScreenshots"

    width: 720
    height: 1100
    visible: true
    when: windowShown

    readonly property ZelvoStore store: storeHarness.store

    Rectangle {
        id: stage
        width: testCase.width
        height: testCase.height
        color: Look.detailBackground
        WindowBackdrop {
            anchors.fill: parent
            visible: Look.useLiquidGlass
        }
    }

    Component { id: receiveComponent; ReceiveView {} }
    Component { id: sendComponent; SendView {} }
    Component { id: settingsComponent; SettingsView {} }
    Component { id: aboutComponent; AboutModalView { presented: true } }
    Component { id: windowComponent; Main {} }

    function realisticState(dark) {
        storeHarness.reset();
        const settings = store.appSettings;
        settings.setThemeMode(dark ? Zelvo.ThemeModeSetting.dark : Zelvo.ThemeModeSetting.light);
        settings.setAlias("Studio Workstation of María-José Fernández");
        settings.setUseHttps(true);
        settings.setSaveDirectoryPath("/home/maria/Documents/Received from phone/2026/December/Holiday photos");
        settings.setReceivePin("2468");
        settings.setAnimations(false);
        storeHarness.setLocalIps(["192.168.178.135", "10.8.0.3"]);
        storeHarness.setServer(true, 53317, "");
        store.network.startWebShare(Zelvo.WebShareMode.upload, "");
        storeHarness.failMulticast();
        storeHarness.setSelection([
            { fileName: "Quarterly report – final version with the board's comments.pdf", size: 2411724, fileType: "pdf" },
            { fileName: "Holiday at the lake.jpg", size: 4821033, fileType: "image" },
            { fileName: "Screen recording 2026-12-14 at 09.41.22.mov", size: 98211033, fileType: "video" },
            { fileName: "Meeting notes: ship the beta on Friday", size: 41, text: "Meeting notes: ship the beta on Friday" },
            { fileName: "Project sources", size: 1204, fileType: "other" },
            { fileName: "IMG_2041.HEIC", size: 3120334, fileType: "image" },
            { fileName: "Invoice 2026-118.pdf", size: 88211, fileType: "pdf" }
        ]);
        const devices = [
            { alias: "Maria's Phone", host: "192.168.178.42", deviceType: "mobile", deviceModel: "Pixel 8 Pro" },
            { alias: "Kitchen Laptop", host: "192.168.178.77", https: true, port: 53317, deviceType: "laptop" },
            { alias: "Living Room Tablet With A Rather Long Name That Keeps Going", host: "192.168.178.9",
              deviceType: "mobile", deviceModel: "Galaxy Tab S9 Ultra (Wi-Fi, 512 GB)" },
            { alias: "Build Server", host: "10.8.0.12", deviceType: "server", https: true, port: 53317 },
            { alias: "Ghost Device", deviceType: "headless" }
        ];
        for (let i = 1; i <= 25; ++i)
            devices.push({ alias: "Office PC " + i, host: "192.168.178." + (100 + i), deviceType: "desktop",
                           deviceModel: i % 3 === 0 ? "ThinkCentre M70q Gen 4" : null });
        storeHarness.setDeviceRecords(devices);
        store.peers.toggleFavorite(store.peers.nearbyDevices.data(store.peers.nearbyDevices.index(1, 0),
                                                                  257 + 12 /* device */));
        storeHarness.setHistory([{ fileName: "Boarding pass.pdf", size: 88211, fileType: "pdf" },
                                 { fileName: "IMG_2041.jpg", size: 3120334, fileType: "image" }]);
        Look.animations = false;
    }

    function check(path, name) {
        verify(path !== "", name + " saved");
        // A blank or single-tone picture has only a handful of colours.
        verify(pageTools.colourCount(path) > 40, name + " has content");
    }

    // Waits until every device cell under `root` shows its card (cards are
    // made in the background).
    function settleCards(root) {
        const grid = findChild(root, "deviceGrid");
        if (!grid)
            return;
        tryVerify(() => {
            const cells = grid.contentItem.children;
            for (let i = 0; i < cells.length; ++i) {
                if (cells[i].visible && cells[i].device !== undefined && !cells[i].card)
                    return false;
            }
            return true;
        });
    }

    function shoot(component, name, props, prepare) {
        const base = component === aboutComponent ? { updateManager: storeHarness.updateManager }
                                                  : { store: store };
        const page = createTemporaryObject(component, stage,
                                           Object.assign(base, { width: testCase.width, height: testCase.height }, props || {}));
        stage.width = page.width;
        verify(page, name);
        if (prepare)
            prepare(page);
        settleCards(page);
        waitForRendering(page);
        wait(50);
        waitForRendering(page);
        const image = grabImage(stage);
        const path = pageTools.screenshotPath(name + ".png");
        image.save(path);
        check(path, name);
        page.destroy();
        stage.width = Qt.binding(function () { return testCase.width; });
    }

    function test_pages_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }];
    }
    function test_pages(data) {
        realisticState(data.dark);
        Look.dark = data.dark;
        Look.useLiquidGlass = true;
        const scheme = data.dark ? "dark" : "light";
        shoot(receiveComponent, "receive-" + scheme);
        // After the page's own scan, which clears the flag as it starts.
        const multicastHint = function () { storeHarness.failMulticast(); };
        shoot(sendComponent, "send-" + scheme, {}, multicastHint);
        storeHarness.setSelection([]);
        storeHarness.setDeviceRecords([]);
        storeHarness.holdScan(true);
        shoot(sendComponent, "send-empty-" + scheme);
        realisticState(data.dark);
        Look.dark = data.dark;
        shoot(settingsComponent, "settings-top-" + scheme, { updateManager: storeHarness.updateManager });
        shoot(settingsComponent, "settings-bottom-" + scheme, { updateManager: storeHarness.updateManager },
              function (page) { page.contentItem.contentY = page.contentItem.contentHeight - page.height; });
        const under = createTemporaryObject(receiveComponent, stage, { store: store, width: testCase.width, height: testCase.height });
        shoot(aboutComponent, "about-" + scheme);
        Look.useLiquidGlass = false;
        shoot(aboutComponent, "about-plain-" + scheme);
        under.destroy();
        shoot(sendComponent, "send-plain-" + scheme);
        Look.useLiquidGlass = true;
        // The narrowest page the window allows.
        shoot(sendComponent, "send-narrow-" + scheme, { width: 539 });
        shoot(settingsComponent, "settings-narrow-" + scheme, { width: 539, updateManager: storeHarness.updateManager });
    }

    // The whole window, menu bar and sidebar included, with each page.
    function test_window_data() {
        const rows = [];
        for (const dark of [false, true]) {
            for (const size of [[940, 640], [780, 540]]) {
                rows.push({ tag: (dark ? "dark" : "light") + "-" + size[0] + "x" + size[1], dark: dark,
                            width: size[0], height: size[1], glass: true });
            }
            rows.push({ tag: (dark ? "dark" : "light") + "-plain-940x640", dark: dark, width: 940, height: 640,
                        glass: false });
        }
        return rows;
    }
    function test_window(data) {
        realisticState(data.dark);
        store.appSettings.setUseLiquidGlass(data.glass);
        const win = createTemporaryObject(windowComponent, testCase, {
            store: store, updateManager: storeHarness.updateManager, width: data.width, height: data.height });
        verify(win);
        win.requestActivate();
        tryCompare(win, "active", true);
        compare(win.width, data.width);
        compare(win.height, data.height);
        const pages = [[Zelvo.MainTab.receive, "receive"], [Zelvo.MainTab.send, "send"],
                       [Zelvo.MainTab.settings, "settings"]];
        for (const [tab, name] of pages) {
            store.window.selectTab(tab);
            tryVerify(() => !store.peers.isScanning);
            settleCards(win.contentItem);
            waitForRendering(win.contentItem);
            wait(50);
            check(pageTools.saveWindow(win, "window-" + name + "-" + data.tag + ".png"), name);
        }
        store.window.selectTab(Zelvo.MainTab.receive);
        win.content.showAbout();
        tryCompare(findChild(win.content, "aboutPanel"), "opacity", 1);
        check(pageTools.saveWindow(win, "window-about-" + data.tag + ".png"), "about");
        win.content.closeAbout();
        store.window.showToast(store.window.strings.copied);
        store.appSettings.setLanguage(Zelvo.AppLanguage.de);
        store.window.selectTab(Zelvo.MainTab.settings);
        waitForRendering(win.contentItem);
        check(pageTools.saveWindow(win, "window-settings-de-" + data.tag + ".png"), "settings in German");
    }
}
