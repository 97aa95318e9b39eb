import QtQuick
import QtTest
import Zelvo.Ui

// A picture of every panel of the update modal over a window page, in the
// light and dark schemes and in the glass and plain looks, at the window's
// default size and at its minimum size.
TestCase {
    id: testCase
    name: "UpdateModalScreens"
    width: 940
    height: 640
    visible: true
    when: windowShown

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
        updateManager: driver.manager
    }

    function init() {
        Look.animations = false;
        testCase.width = 940;
        testCase.height = 640;
    }
    function cleanupTestCase() {
        Look.dark = false;
        Look.useLiquidGlass = true;
    }

    function show(state) {
        switch (state) {
        case "checking": return driver.showChecking();
        case "upToDate": return driver.showUpToDate();
        case "available": return driver.showAvailable("1.5.0");
        case "availableWithoutKey": driver.reset(false); return driver.showAvailable("1.5.0");
        case "downloading": return driver.showDownloading(45600000, 12300000, true);
        case "installing": return driver.showInstalling();
        case "failed": return driver.showFailed("Auto-update failed: the package is not signed with the key this application was built with.");
        case "refused": return driver.showRefusedInstallation();
        }
        return false;
    }

    function test_panels_data() {
        const states = ["checking", "upToDate", "available", "availableWithoutKey", "downloading",
                        "installing", "failed", "refused"];
        const rows = [];
        for (const scheme of ["light", "dark"]) {
            for (const look of ["glass", "plain"]) {
                for (const s of states)
                    rows.push({ tag: s + "-" + scheme + "-" + look, state: s,
                                dark: scheme === "dark", glass: look === "glass" });
            }
        }
        // The smallest window the application allows.
        for (const s of ["available", "refused"])
            rows.push({ tag: s + "-light-glass-minimum", state: s, dark: false, glass: true,
                        minimum: true });
        return rows;
    }
    function test_panels(data) {
        driver.reset(true);
        Look.dark = data.dark;
        Look.useLiquidGlass = data.glass;
        if (data.minimum) {
            testCase.width = 780;
            testCase.height = 540;
        }
        verify(show(data.state), "the manager reached " + data.state);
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
        verify(card.height > 150 && card.height < 440, "card height " + card.height);
        verify(card.y > 0 && card.y + card.height < testCase.height, "card fits the window");
    }
}
