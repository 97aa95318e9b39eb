import QtQuick
import QtTest
import Zelvo.Ui

// A picture of every panel of the update modal over a window page, in the
// light and dark schemes and in the glass and plain looks.
TestCase {
    id: testCase
    name: "UpdateModalScreens"
    width: 940
    height: 640
    visible: true
    when: windowShown

    FakeUpdateManager {
        id: manager
    }

    // Something like the window's page under the dimmed backdrop.
    Rectangle {
        id: page
        anchors.fill: parent
        color: Look.dark ? Look.rgb(30, 30, 32) : Look.rgb(236, 238, 242)

        Rectangle {
            width: 210
            height: parent.height
            color: Look.dark ? Look.rgb(40, 40, 43) : Look.rgb(226, 229, 234)
            Column {
                x: 20
                y: 28
                spacing: 14
                Repeater {
                    model: ["Zelvo", "Receive", "Send", "Settings"]
                    Text {
                        required property string modelData
                        required property int index
                        text: modelData
                        font.pixelSize: index === 0 ? 20 : 14
                        font.bold: index === 0
                        color: Look.primaryText
                    }
                }
            }
        }
        ZelvoEmblem {
            x: 210 + (parent.width - 210 - width) / 2
            y: 120
            width: 180
            height: 180
        }
        Text {
            x: 210
            width: parent.width - 210
            y: 340
            horizontalAlignment: Text.AlignHCenter
            text: "Ready to receive files"
            font.pixelSize: 22
            font.bold: true
            color: Look.primaryText
        }
    }

    UpdateModal {
        id: modal
        updateManager: manager
        openExternally: function (url) {}
    }

    function init() {
        Look.animations = false;
        manager.reset();
    }
    function cleanupTestCase() {
        Look.dark = false;
        Look.useLiquidGlass = true;
    }

    function test_panels_data() {
        const states = [
            { state: "checking", values: {} },
            { state: "upToDate", values: {} },
            { state: "available", values: { updateVersion: "1.5.0",
                                             downloadUrl: "https://downloads.example/Zelvo-1.5.0.zip" } },
            { state: "downloading", values: { progress: 0.2697, totalBytes: "45.6 MB",
                                              receivedBytes: "12.3 MB" } },
            { state: "installing", values: {} },
            { state: "failed", values: { message: "Auto-update failed: the package is not signed with the key this application was built with." } },
        ];
        const rows = [];
        for (const scheme of ["light", "dark"]) {
            for (const look of ["glass", "plain"]) {
                for (const s of states)
                    rows.push({ tag: s.state + "-" + scheme + "-" + look, state: s.state,
                                values: s.values, dark: scheme === "dark", glass: look === "glass" });
            }
        }
        return rows;
    }
    function test_panels(data) {
        Look.dark = data.dark;
        Look.useLiquidGlass = data.glass;
        manager.show(data.state, data.values);
        const card = findChild(modal, "card");
        tryCompare(card, "opacity", 1);
        waitForRendering(modal);
        const image = grabImage(testCase);
        const path = modalTools.screenshotPath("update-" + data.tag + ".png");
        image.save(path);  // throws when it cannot

        // The card stands out from the dimmed page, and the dim darkens it.
        const centre = card.mapToItem(testCase, card.width / 2, 12);
        verify(!image.pixel(centre.x, centre.y).toString().startsWith(image.pixel(4, 4).toString()),
               "card and backdrop differ");
        verify(card.height > 150 && card.height < 420, "card height " + card.height);
        verify(card.y > 0 && card.y + card.height < testCase.height, "card fits the window");
    }
}
