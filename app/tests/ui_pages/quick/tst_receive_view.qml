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
        store.setState({ localIps: data.ips, boundPort: data.port });
        store.setSettings({ useHttps: data.https });
        const page = openPage();
        compare(tagTexts(page), data.tags);
        const pill = part(page, "addressPill");
        compare(pill.visible, data.url.length > 0);
        compare(page.receiveUrl, data.url);
        if (data.url.length > 0)
            compare(pill.url, data.url);
    }

    function test_copyPutsAddressAndToasts() {
        store.setState({ localIps: ["192.168.1.135"], boundPort: 53317 });
        const page = openPage();
        click(part(page, "addressPill"));
        compare(store.lastCall("copyText").args, ["http://192.168.1.135:53317"]);
        compare(store.toastMessage, store.strings.copied);
    }

    function test_stoppedServerStillShowsAddress() {
        store.setState({ serverRunning: false, serverError: "Port 3333 is in use", localIps: ["10.1.2.3"] });
        const page = openPage();
        verify(!part(page, "statusPill").isOnline);
        verify(!part(page, "emblem").isOnline);
        verify(part(page, "addressPill").visible);
        const error = part(page, "serverError");
        verify(error.visible);
        compare(error.text, "Port 3333 is in use");
        store.setState({ serverRunning: true, serverError: null });
        verify(!error.visible);
    }

    function test_webBadgeOnlyWhileUploadShare_data() {
        return [{ tag: "off", mode: "off", badge: false }, { tag: "download", mode: "download", badge: false },
                { tag: "upload", mode: "upload", badge: true }];
    }
    function test_webBadgeOnlyWhileUploadShare(data) {
        store.setState({ webShareMode: data.mode });
        const page = openPage();
        compare(part(page, "webOnlineBadge").visible, data.badge);
    }

    function test_waysOutAreRequests() {
        const page = openPage();
        click(part(page, "statusPill"));
        click(part(page, "historyButton"));
        click(part(page, "webReceiveButton"));
        compare([ipsSpy.count, historySpy.count, webSpy.count], [1, 1, 1]);
        compare(store.calls.length, 0);
        checkAccessible(page);
    }

    function test_aliasIsPlainText() {
        store.setSettings({ alias: "<b>Desk</b> & Co" });
        const page = openPage();
        compare(part(page, "aliasText").text, "<b>Desk</b> & Co");
        compare(part(page, "aliasText").textFormat, Text.PlainText);
    }
}
