import QtQuick
import QtTest
import Zelvo.Ui

// The update modal over the fake manager: its panels and texts in every state
// and where each of its controls leads.
TestCase {
    id: testCase
    name: "UpdateModal"
    width: 940
    height: 640
    visible: true
    when: windowShown

    FakeUpdateManager {
        id: manager
    }

    Component {
        id: modalComponent
        UpdateModal {
            updateManager: manager
        }
    }

    property var opened: []

    function init() {
        manager.reset();
        opened = [];
        Look.animations = false;
        Look.dark = false;
        Look.useLiquidGlass = true;
    }

    function makeModal() {
        const modal = createTemporaryObject(modalComponent, testCase);
        verify(modal, "modal created");
        modal.openExternally = (url) => { opened.push(String(url)); };
        return modal;
    }
    function part(modal, name) {
        const found = findChild(modal, name);
        verify(found, "no part named " + name);
        return found;
    }
    function click(item) {
        verify(item.visible, item.objectName + " is visible");
        mouseClick(item);
    }
    // The one panel shown, by name.
    function shownPanel(modal) {
        const panels = ["checkingPanel", "upToDatePanel", "availablePanel", "downloadingPanel",
                        "installingPanel", "failedPanel"];
        const shown = panels.filter((p) => part(modal, p).visible);
        return shown.join(",");
    }
    function expectClosedAndIdle(modal) {
        compare(manager.showModal, false);
        compare(manager.state, "idle");
        verify(!modal.visible, "nothing is drawn once closed");
    }
    // Every visible text inside `item`, in order.
    function texts(item) {
        let found = [];
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i];
            if (!child.visible)
                continue;
            // Text items only (a button's own text shows through its label).
            if (child.lineCount !== undefined && child.text.length
                    && child.font.family !== Look.symbolFont)
                found.push(child.text);
            found = found.concat(texts(child));
        }
        return found;
    }

    function test_drawsNothingWhileHidden() {
        const modal = makeModal();
        verify(!modal.visible);
        manager.state = "checking";
        verify(!modal.visible, "the state alone does not show it");
        manager.showModal = true;
        verify(modal.visible);
        compare(part(modal, "card").width, 390);
    }

    function test_panelTexts_data() {
        return [
            { tag: "checking", state: "checking", values: {},
              panel: "checkingPanel", texts: ["Checking for Updates", "Connecting to update server..."] },
            { tag: "upToDate", state: "upToDate", values: {},
              panel: "upToDatePanel",
              texts: ["You're Up to Date", "Version 1.4.2", "Latest Release",
                      "Zelvo 1.4.2 is currently the newest version available.", "Done"] },
            { tag: "available", state: "available",
              values: { updateVersion: "1.5.0", downloadUrl: "https://downloads.example/Zelvo-1.5.0.zip" },
              panel: "availablePanel",
              texts: ["New Version Available!", "v1.4.2", "v1.5.0",
                      "Zelvo 1.5.0 is ready to install with performance improvements and updates.",
                      "Update Automatically", "Download via Browser", "•", "Skip", "•", "Cancel"] },
            { tag: "downloading", state: "downloading",
              values: { progress: 0.2697, totalBytes: "45.6 MB", receivedBytes: "12.3 MB" },
              panel: "downloadingPanel",
              texts: ["Downloading Update...", "12.3 MB of 45.6 MB (26%)", "Cancel Download"] },
            { tag: "installing", state: "installing", values: {},
              panel: "installingPanel",
              texts: ["Installing & Relaunching...",
                      "Replacing Zelvo with the newest version and restarting."] },
            { tag: "failed", state: "failed",
              values: { message: "Auto-update failed: the package is not signed with the key this application was built with." },
              panel: "failedPanel",
              texts: ["Update Failed",
                      "Auto-update failed: the package is not signed with the key this application was built with.",
                      "Try Again", "Dismiss"] },
        ];
    }
    function test_panelTexts(data) {
        const modal = makeModal();
        manager.show(data.state, data.values);
        compare(shownPanel(modal), data.panel);
        compare(texts(part(modal, data.panel)), data.texts);
        compare(part(modal, "closeButton").visible, data.state !== "installing");
        compare(part(modal, "closeSpacer").visible, data.state === "installing");
    }

    function test_downloadLine_data() {
        return [
            { tag: "start", progress: 0, total: "...", received: "0 B", line: "0 B of ... (0%)" },
            { tag: "cut toward zero", progress: 0.999, total: "1.2 GB", received: "1.19 GB",
              line: "1.19 GB of 1.2 GB (99%)" },
            { tag: "whole", progress: 1, total: "8 MB", received: "8 MB", line: "8 MB of 8 MB (100%)" },
        ];
    }
    function test_downloadLine(data) {
        const modal = makeModal();
        manager.show("downloading", { progress: data.progress, totalBytes: data.total,
                                      receivedBytes: data.received });
        compare(part(modal, "progressLine").text, data.line);
        compare(part(modal, "progressBar").value, data.progress);
        // A progress report redraws the line in place.
        manager.progress = 0.5;
        manager.receivedBytes = "half";
        compare(part(modal, "progressLine").text, "half of " + data.total + " (50%)");
    }

    function test_updateAutomaticallyStartsTheDownload() {
        const modal = makeModal();
        manager.available("1.5.0");
        click(part(modal, "updateButton"));
        compare(manager.callCount("startAutoUpdate"), 1);
        compare(shownPanel(modal), "downloadingPanel");
        compare(part(modal, "progressLine").text, "0 B of ... (0%)");
        verify(modal.visible);
    }

    function test_linksOfTheAvailablePanel_data() {
        return [
            { tag: "browser", link: "browserLink", call: "dismiss",
              opened: ["https://downloads.example/Zelvo-1.5.0.zip"], ignored: "" },
            { tag: "skip", link: "skipLink", call: "skipVersion", opened: [], ignored: "1.5.0" },
            { tag: "cancel", link: "cancelLink", call: "dismiss", opened: [], ignored: "" },
        ];
    }
    function test_linksOfTheAvailablePanel(data) {
        const modal = makeModal();
        manager.available("1.5.0");
        click(part(modal, data.link));
        compare(manager.callCount(data.call), 1);
        compare(opened, data.opened);
        compare(manager.ignoredVersion, data.ignored);
        if (data.call === "skipVersion")
            compare(manager.lastCall("skipVersion").args, ["1.5.0"]);
        expectClosedAndIdle(modal);
    }

    function test_doneAndDismissClose_data() {
        return [
            { tag: "done", state: "upToDate", button: "doneButton" },
            { tag: "dismiss", state: "failed", button: "dismissButton" },
        ];
    }
    function test_doneAndDismissClose(data) {
        const modal = makeModal();
        manager.show(data.state, { message: "Could not connect to update server." });
        click(part(modal, data.button));
        compare(manager.callCount("dismiss"), 1);
        expectClosedAndIdle(modal);
    }

    function test_cancelDownloadClosesAtOnce() {
        const modal = makeModal();
        manager.show("downloading", { progress: 0.3, totalBytes: "10 MB", receivedBytes: "3 MB" });
        click(part(modal, "cancelDownloadLink"));
        compare(manager.callCount("cancelDownload"), 1);
        expectClosedAndIdle(modal);
    }

    function test_tryAgainStartsAManualCheck() {
        const modal = makeModal();
        manager.show("failed", { message: "Connection refused" });
        click(part(modal, "tryAgainButton"));
        compare(manager.lastCall("checkForUpdates").args, [true]);
        compare(shownPanel(modal), "checkingPanel");
    }

    function test_failureMessageIsShownVerbatim() {
        const modal = makeModal();
        const message = "Download error: <b>Host 127.0.0.1 not found</b> & more";
        manager.show("failed", { message: message });
        const line = part(modal, "failureMessage");
        compare(line.text, message);
        compare(line.textFormat, Text.PlainText);
    }

    function test_closeButtonAndBackdropClose_data() {
        const rows = [];
        for (const state of ["checking", "upToDate", "available", "downloading", "failed"]) {
            rows.push({ tag: state + " close button", state: state, via: "closeButton" });
            rows.push({ tag: state + " backdrop", state: state, via: "backdrop" });
        }
        return rows;
    }
    function test_closeButtonAndBackdropClose(data) {
        const modal = makeModal();
        manager.show(data.state, { updateVersion: "1.5.0", message: "x", progress: 0.1,
                                   totalBytes: "1 MB", receivedBytes: "100 KB" });
        if (data.via === "backdrop")
            mouseClick(part(modal, "backdrop"), 20, 20);
        else
            click(part(modal, "closeButton"));
        compare(manager.callCount("dismiss"), 1);
        expectClosedAndIdle(modal);
    }

    function test_nothingClosesWhileInstalling() {
        const modal = makeModal();
        manager.show("installing");
        mouseClick(part(modal, "backdrop"), 20, 20);
        mouseClick(part(modal, "card"), 10, 10);
        keyClick(Qt.Key_Escape);
        keyClick(Qt.Key_Return);
        compare(manager.calls.length, 0);
        verify(modal.visible);
        verify(!part(modal, "closeButton").visible);
        compare(part(modal, "closeSpacer").height, 33);
    }

    function test_clickOnTheCardDoesNotClose() {
        const modal = makeModal();
        manager.show("upToDate");
        const card = part(modal, "card");
        tryVerify(() => card.height > 200, 5000, "the card is laid out");
        mouseClick(card, 195, 40);
        compare(JSON.stringify(manager.calls), "[]");
        verify(modal.visible);
    }

    function test_returnRunsThePanelsMainAction_data() {
        return [
            { tag: "upToDate", state: "upToDate", call: "dismiss" },
            { tag: "available", state: "available", call: "startAutoUpdate" },
            { tag: "failed", state: "failed", call: "dismiss" },
        ];
    }
    function test_returnRunsThePanelsMainAction(data) {
        const modal = makeModal();
        manager.show(data.state, { updateVersion: "1.5.0", message: "x" });
        tryVerify(() => modal.activeFocus);
        wait(0);
        keyClick(Qt.Key_Return);
        compare(manager.callCount(data.call), 1);
    }

    function test_everyControlIsNamedForAssistiveTechnology_data() {
        return [
            { tag: "upToDate", state: "upToDate", controls: { closeButton: "Close", doneButton: "Done" } },
            { tag: "available", state: "available",
              controls: { updateButton: "Update Automatically", browserLink: "Download via Browser",
                          skipLink: "Skip", cancelLink: "Cancel" } },
            { tag: "downloading", state: "downloading",
              controls: { cancelDownloadLink: "Cancel Download" } },
            { tag: "failed", state: "failed",
              controls: { tryAgainButton: "Try Again", dismissButton: "Dismiss" } },
        ];
    }
    function test_everyControlIsNamedForAssistiveTechnology(data) {
        const modal = makeModal();
        manager.show(data.state, { updateVersion: "1.5.0", message: "x", progress: 0.42,
                                   totalBytes: "1 MB", receivedBytes: "420 KB" });
        compare(modalTools.accessibleRole(modal), "dialog");
        for (const name in data.controls) {
            // The state's panel is built as the state arrives; wait for it.
            tryVerify(() => findChild(modal, name) !== null, 3000, name + " shown");
            compare(modalTools.accessibleRole(part(modal, name)), "button", name);
            compare(modalTools.accessibleName(part(modal, name)), data.controls[name], name);
        }
        if (data.state === "downloading") {
            compare(modalTools.accessibleRole(part(modal, "progressBar")), "progressBar");
            // The bar may still be easing towards the new fraction.
            tryVerify(() => findChild(modal, "progressBar") !== null && modalTools.accessibleName(findChild(modal, "progressBar")) === "42%", 3000,
                      "progress bar named by its percentage");
        }
    }

    function test_lastPanelStaysWhileFadingOut() {
        Look.animations = true;
        const modal = makeModal();
        manager.show("upToDate");
        tryCompare(part(modal, "card"), "opacity", 1);
        manager.dismiss();
        compare(modal.phase, "upToDate", "no empty card while it fades");
        tryVerify(() => !modal.visible);
        manager.show("checking");
        compare(shownPanel(modal), "checkingPanel");
    }
}
