import QtQuick
import QtTest
import Zelvo.Ui

PageTestCase {
    name: "DeviceCard"

    Component {
        id: cardComponent
        DeviceCard { width: 320; favoritesLabel: "Favorites" }
    }
    SignalSpy { id: sendSpy; signalName: "send" }
    SignalSpy { id: starSpy; signalName: "toggleFavorite" }

    function makeCard(props) {
        const card = createTemporaryObject(cardComponent, this, props);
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
            { tag: "reach line", props: { alias: "Desk", tag: "#42", reach: "HTTP • 192.168.1.42:3333" }, reachShown: true },
            { tag: "no channel", props: { alias: "Ghost", tag: "#?", reach: "" }, reachShown: false },
        ];
    }
    function test_lines(data) {
        const card = makeCard(data.props);
        compare(part(card, "tagText").text, data.props.tag);
        compare(part(card, "reachText").visible, data.reachShown);
        // What the card shows is what assistive tools read.
        const send = part(card, "sendButton");
        compare(send.Accessible.name, data.props.alias);
        compare(send.Accessible.description, data.props.tag + (data.reachShown ? ", " + data.props.reach : ""));
        checkTextsInTree(card);
        // The second line is a text of the tree of its own.
        if (data.reachShown)
            verify(accessibility.nodeNames(card, Accessible.StaticText).indexOf(data.props.reach) >= 0,
                   "the reach line is a text of the tree");
    }

    function test_starAndCardAreSeparate() {
        const card = makeCard({ alias: "Desk", tag: "#42", reach: "HTTP • 192.168.1.42:3333" });
        click(part(card, "starButton"));
        compare([sendSpy.count, starSpy.count], [0, 1]);
        click(part(card, "sendButton"));
        compare([sendSpy.count, starSpy.count], [1, 1]);
        verify(accessibility.press(part(card, "starButton")));
        verify(accessibility.press(part(card, "sendButton")));
        compare([sendSpy.count, starSpy.count], [2, 2]);
    }

    // The star says what it does to which peer, and whether the peer is a
    // favourite.
    function test_starIsNamedByItsPeer_data() {
        return [{ tag: "favourite", favourite: true }, { tag: "not favourite", favourite: false }];
    }
    function test_starIsNamedByItsPeer(data) {
        const card = makeCard({ alias: "Desk", tag: "#42", reach: "", isFavorite: data.favourite });
        const star = part(card, "starButton");
        compare(accessibility.name(star), "Favorites: Desk");
        verify(star.Accessible.checkable);
        compare(star.Accessible.checked, data.favourite);
        compare(star.contentItem.name, data.favourite ? "star.fill" : "star");
    }

    function test_longAliasKeepsStarInPlace() {
        const card = makeCard({ alias: "A very long device name that keeps going and going and going",
                                tag: "#42", reach: "HTTP • 192.168.1.42:3333", isFavorite: true });
        const star = part(card, "starButton");
        const alias = part(card, "aliasText");
        verify(alias.truncated);
        compare(star.x + star.width + 8, card.width);
        verify(alias.mapToItem(card, alias.width, 0).x <= star.x);
        compare(star.contentItem.name, "star.fill");
    }
}
