import QtQuick
import QtTest
import Zelvo.Ui

PageTestCase {
    name: "DeviceCard"

    Component {
        id: cardComponent
        DeviceCard { width: 320 }
    }
    SignalSpy { id: sendSpy; signalName: "send" }
    SignalSpy { id: starSpy; signalName: "toggleFavorite" }

    function makeCard(device, favourite) {
        const card = createTemporaryObject(cardComponent, this, { device: device, isFavorite: favourite });
        verify(card);
        sendSpy.clear();
        starSpy.clear();
        sendSpy.target = card;
        starSpy.target = card;
        waitForRendering(card);
        return card;
    }

    function test_lines_data() {
        return [
            { tag: "plain HTTP, no model", device: store.makeDevice("Desk", "192.168.1.42", "fp1", { deviceModel: null }),
              tag_: "#42", reach: "HTTP • 192.168.1.42:3333", reachShown: true },
            { tag: "HTTPS with model", device: store.makeDevice("Phone", "10.0.0.7", "fp2",
                  { deviceModel: "Pixel 8", channels: [{ host: "10.0.0.7", port: 53317, protocolMode: "HTTPS" }] }),
              tag_: "#7", reach: "Pixel 8 • 10.0.0.7:53317", reachShown: true },
            { tag: "no channel", device: store.makeDevice("Ghost", null, "fp3"), tag_: "#?", reach: "", reachShown: false },
        ];
    }
    function test_lines(data) {
        const card = makeCard(data.device, false);
        compare(part(card, "tagPill").Accessible.name, data.tag_);
        compare(part(card, "reachText").visible, data.reachShown);
        compare(card.reach, data.reach);
    }

    function test_starAndCardAreSeparate() {
        const card = makeCard(store.makeDevice("Desk", "192.168.1.42", "fp1"), false);
        click(part(card, "starButton"));
        compare([sendSpy.count, starSpy.count], [0, 1]);
        click(part(card, "sendButton"));
        compare([sendSpy.count, starSpy.count], [1, 1]);
    }

    function test_longAliasKeepsStarInPlace() {
        const card = makeCard(store.makeDevice("A very long device name that keeps going and going and going",
                                               "192.168.1.42", "fp1"), true);
        const star = part(card, "starButton");
        const alias = part(card, "aliasText");
        verify(alias.truncated);
        compare(star.x + star.width + 8, card.width);
        verify(alias.mapToItem(card, alias.width, 0).x <= star.x);
        compare(star.contentItem.name, "star.fill");
    }
}
