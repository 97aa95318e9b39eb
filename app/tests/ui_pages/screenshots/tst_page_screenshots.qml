import QtQuick
import QtTest
import Zelvo.Ui
import ui_support

// Screenshots of every page in the light and the dark look with realistic
// content, saved for a person to look at and checked not to be blank.
TestCase {
    id: testCase
    name: "PageScreenshots"

    width: 720
    height: 1100
    visible: true
    when: windowShown

    FakeStore { id: store }
    FakeUpdater { id: updater }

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
    Component { id: aboutComponent; AboutModalView {} }

    function realisticState() {
        store.reset();
        updater.reset();
        store.setSettings({ alias: "Studio Workstation", useHttps: true, saveDirectoryPath: "/home/maria/Documents/Received from phone", receivePin: "2468", animations: false });
        store.setState({
            localIps: ["192.168.1.135", "10.8.0.3"],
            boundPort: 53317,
            webShareMode: "upload",
            multicastError: true,
            selectedItems: [
                store.makeFileItem("Quarterly report.pdf", 2411724, { fileType: "pdf" }),
                store.makeFileItem("Holiday at the lake.jpg", 4821033, { fileType: "image" }),
                store.makeFileItem("Screen recording 2026-12-14.mov", 98211033, { fileType: "video" }),
                store.makeFileItem("Meeting notes: ship the beta on Friday", 41, { fileType: "text" }),
                store.makeFileItem("Project sources", 1204, { fileType: "document" })
            ],
            nearbyDevices: [
                store.makeDevice("Maria's Phone", "192.168.1.42", "fp-phone", { deviceType: "mobile", deviceModel: "Pixel 8" }),
                store.makeDevice("Kitchen Laptop", "192.168.1.77", "fp-laptop", { deviceType: "laptop", deviceModel: null,
                    channels: [{ host: "192.168.1.77", port: 53317, protocolMode: "HTTPS" }] }),
                store.makeDevice("Living Room Tablet With A Rather Long Name", "192.168.1.9", "fp-tablet", { deviceType: "mobile", deviceModel: "Galaxy Tab S9" }),
                store.makeDevice("Build Server", "10.8.0.12", "fp-server", { deviceType: "server", deviceModel: null })
            ],
            favorites: [{ fingerprint: "fp-laptop", alias: "Kitchen Laptop", host: "192.168.1.77", port: 53317, useHttps: true }],
            history: [store.makeHistoryEntry("h1", "Boarding pass.pdf"), store.makeHistoryEntry("h2", "IMG_2041.jpg")]
        });
    }

    function shoot(component, name, props, prepare) {
        const base = component === aboutComponent ? {} : { store: store };
        const page = createTemporaryObject(component, stage,
                                           Object.assign(base, { width: testCase.width, height: testCase.height }, props || {}));
        stage.width = page.width;
        verify(page, name);
        if (prepare)
            prepare(page);
        waitForRendering(page);
        wait(50);
        waitForRendering(page);
        const image = grabImage(stage);
        const path = pageTools.screenshotPath(name + ".png");
        image.save(path);
        // A blank or single-tone picture has only a handful of colours.
        verify(pageTools.colourCount(path) > 40, name + " has content");
        page.destroy();
        stage.width = Qt.binding(function () { return testCase.width; });
    }

    function test_pages_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }];
    }
    function test_pages(data) {
        Look.dark = data.dark;
        Look.useLiquidGlass = true;
        Look.animations = false;
        realisticState();
        const scheme = data.dark ? "dark" : "light";
        shoot(receiveComponent, "receive-" + scheme);
        shoot(sendComponent, "send-" + scheme);
        store.setState({ multicastError: false, nearbyDevices: [], selectedItems: [], isScanning: true });
        shoot(sendComponent, "send-empty-" + scheme);
        realisticState();
        shoot(settingsComponent, "settings-top-" + scheme, { updater: updater });
        shoot(settingsComponent, "settings-bottom-" + scheme, { updater: updater },
              function (page) { page.contentItem.contentY = page.contentItem.contentHeight - page.height; });
        const under = createTemporaryObject(receiveComponent, stage, { store: store, width: testCase.width, height: testCase.height });
        shoot(aboutComponent, "about-" + scheme, { updater: updater, isPresented: true });
        Look.useLiquidGlass = false;
        shoot(aboutComponent, "about-plain-" + scheme, { updater: updater, isPresented: true });
        under.destroy();
        shoot(sendComponent, "send-plain-" + scheme);
        Look.useLiquidGlass = true;
        // The narrowest page the window allows.
        shoot(sendComponent, "send-narrow-" + scheme, { width: 539 });
        shoot(settingsComponent, "settings-narrow-" + scheme, { width: 539, updater: updater });
    }
}
