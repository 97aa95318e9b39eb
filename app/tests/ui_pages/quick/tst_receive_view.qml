import QtQuick
import QtTest
import Zelvo.Ui

PageTestCase {
    name: "ReceiveView"

    Component {
        id: pageComponent
        ReceiveView {}
    }
    SignalSpy { id: webSpy; signalName: "openWebReceive" }
    SignalSpy { id: historySpy; signalName: "openHistory" }
    SignalSpy { id: ipsSpy; signalName: "openIpPopover" }

    function openPage() {
        const page = makePage(pageComponent);
        for (const spy of [webSpy, historySpy, ipsSpy]) {
            spy.clear();
            spy.target = page;
        }
        return page;
    }
    function tagTexts(page) {
        return partsNamed(page, "addressTag").filter((t) => t.visible).map((t) => t.Accessible.name);
    }

    function test_addressRow_data() {
        return [
            { tag: "no address", ips: [], https: false, port: 3333, tags: ["#?"], url: "" },
            { tag: "same octet twice", ips: ["192.168.1.135", "10.0.0.135"], https: false, port: 3333,
              tags: ["#135"], url: "http://192.168.1.135:3333" },
            { tag: "two octets", ips: ["192.168.1.5", "10.0.0.7"], https: false, port: 3333,
              tags: ["#5", "#7"], url: "http://192.168.1.5:3333" },
            { tag: "https and bound port", ips: ["192.168.1.20"], https: true, port: 53444,
              tags: ["#20"], url: "https://192.168.1.20:53444" },
            { tag: "dotless first", ips: ["fe80::1", "10.0.0.9"], https: false, port: 3333,
              tags: ["#9"], url: "http://fe80::1:3333" },
        ];
    }
    function test_addressRow(data) {
        store.appSettings.setUseHttps(data.https);
        const page = openPage();
        storeHarness.setLocalIps(data.ips);
        storeHarness.setServer(true, data.port, "");
        compare(tagTexts(page), data.tags);
        const pill = part(page, "addressPill");
        compare(pill.visible, data.url.length > 0);
        compare(page.receiveUrl, data.url);
        if (data.url.length > 0)
            compare(pill.url, data.url);
    }

    function test_copyPutsAddressAndToasts_data() {
        return [{ tag: "click", press: false }, { tag: "accessibility", press: true }];
    }
    function test_copyPutsAddressAndToasts(data) {
        const page = openPage();
        storeHarness.setLocalIps(["192.168.1.135"]);
        storeHarness.setServer(true, 53317, "");
        const pill = part(page, "addressPill");
        if (data.press)
            verify(accessibility.press(pill));
        else
            click(pill);
        compare(storeHarness.copiedTexts, ["http://192.168.1.135:53317"]);
        compare(store.window.toastMessage, store.window.strings.copied);
    }

    function test_stoppedServerStillShowsAddress() {
        const page = openPage();
        storeHarness.setLocalIps(["10.1.2.3"]);
        storeHarness.setServer(false, 3333, "Port 3333 is in use");
        verify(!part(page, "statusPill").isOnline);
        compare(part(page, "statusPill").Accessible.name, "Offline");
        verify(!part(page, "emblem").isOnline);
        verify(part(page, "addressPill").visible);
        const error = part(page, "serverError");
        verify(error.visible);
        compare(error.text, "Port 3333 is in use");
        storeHarness.setServer(true, 3333, "");
        verify(!error.visible);
        compare(part(page, "statusPill").Accessible.name, "Online • :3333");
    }

    function test_webBadgeOnlyWhileUploadShare_data() {
        return [{ tag: "off", mode: Zelvo.WebShareMode.off, badge: false },
                { tag: "download", mode: Zelvo.WebShareMode.download, badge: false },
                { tag: "upload", mode: Zelvo.WebShareMode.upload, badge: true }];
    }
    function test_webBadgeOnlyWhileUploadShare(data) {
        if (data.mode !== Zelvo.WebShareMode.off)
            store.network.startWebShare(data.mode, "");
        const page = openPage();
        compare(part(page, "webOnlineBadge").visible, data.badge);
        compare(part(page, "webReceiveButton").Accessible.description.indexOf("Online") >= 0, data.badge);
    }

    function test_waysOutAreRequests() {
        const page = openPage();
        const calls = storeHarness.engineCalls().length;
        click(part(page, "statusPill"));
        click(part(page, "historyButton"));
        click(part(page, "webReceiveButton"));
        compare([ipsSpy.count, historySpy.count, webSpy.count], [1, 1, 1]);
        compare(storeHarness.engineCalls().length, calls, "the page itself asks the store for nothing");
        checkAccessible(page);
    }

    // Assistive tools reach every way out and every text of the page.
    function test_accessibility() {
        store.network.startWebShare(Zelvo.WebShareMode.upload, "");
        const page = openPage();
        storeHarness.setServer(false, 3333, "Port 3333 is in use");
        compare(pressEveryButton(page), 4);
        compare([ipsSpy.count, historySpy.count, webSpy.count], [1, 1, 1]);
        compare(storeHarness.copiedTexts.length, 1);
        checkTextsInTree(page);
        const texts = accessibility.treeTexts(page);
        for (const text of ["Ana's Laptop", store.window.strings.receiveHint, "Port 3333 is in use", "#20"])
            verify(texts.indexOf(text) >= 0, text + " is in the tree");
    }

    function test_aliasIsPlainText() {
        store.appSettings.setAlias("<b>Desk</b> & Co");
        const page = openPage();
        compare(part(page, "aliasText").text, "<b>Desk</b> & Co");
        compare(part(page, "aliasText").textFormat, Text.PlainText);
    }
}
