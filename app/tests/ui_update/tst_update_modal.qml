import QtQuick
import QtTest
import Zelvo.Ui

// The update modal over a real update manager, which the driver brings into
// each state over a fixture site: its panels and texts in every state, where
// each of its controls leads by mouse, keyboard and assistive technology.
TestCase {
    id: testCase
    name: "UpdateModal"
    width: 940
    height: 640
    visible: true
    when: windowShown

    Component {
        id: modalComponent
        UpdateModal {
            updateManager: driver.manager
        }
    }

    readonly property UpdateManager manager: driver.manager

    function init() {
        driver.reset(true);
        Look.animations = false;
        Look.dark = false;
        Look.useLiquidGlass = true;
    }

    function makeModal() {
        const modal = createTemporaryObject(modalComponent, testCase);
        verify(modal, "modal created");
        return modal;
    }
    function part(modal, name) {
        const found = findChild(modal, name);
        verify(found, "no part named " + name);
        return found;
    }
    // Brings the manager into a state (by the row's `state` and values).
    function show(data) {
        switch (data.state) {
        case "checking": verify(driver.showChecking()); break;
        case "upToDate": verify(driver.showUpToDate()); break;
        case "available": verify(driver.showAvailable(data.version || "1.5.0")); break;
        case "downloading":
            verify(driver.showDownloading(data.total, data.received, data.sizeKnown !== false),
                   "downloading: " + manager.state + " " + manager.receivedBytes + " of "
                   + manager.totalBytes + " " + manager.progress + " " + manager.message);
            break;
        case "installing": verify(driver.showInstalling()); break;
        case "failed": verify(driver.showFailed(data.message || "Connection refused")); break;
        case "refused": verify(driver.showRefusedInstallation()); break;
        default: fail("no state " + data.state);
        }
    }
    // Runs a control as a click, a Return key press or the accessibility
    // Press action does; each must do the same.
    function activate(item, via) {
        verify(item.visible, item.objectName + " is visible");
        if (via === "mouse") {
            mouseClick(item);
        } else if (via === "keyboard") {
            wait(0);  // the modal has moved the focus to its main action
            item.forceActiveFocus();
            keyClick(Qt.Key_Return);
        } else {
            verify(modalTools.press(item), item.objectName + " offers Press");
        }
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
        compare(manager.state, UpdateManager.Idle);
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
    function vias() {
        return ["mouse", "keyboard", "accessibility"];
    }

    function test_drawsNothingWhileHidden() {
        const modal = makeModal();
        verify(!modal.visible);
        verify(driver.showUpToDate());
        verify(modal.visible);
        compare(part(modal, "card").width, 390);
        manager.dismiss();
        verify(!modal.visible);
    }

    function test_panelTexts_data() {
        return [
            { tag: "checking", state: "checking", panel: "checkingPanel",
              texts: ["Checking for Updates", "Connecting to update server..."] },
            { tag: "upToDate", state: "upToDate", panel: "upToDatePanel",
              texts: ["You're Up to Date", "Version 1.4.2", "Latest Release",
                      "Zelvo 1.4.2 is currently the newest version available.", "Done"] },
            { tag: "available", state: "available", panel: "availablePanel",
              texts: ["New Version Available!", "v1.4.2", "v1.5.0",
                      "Zelvo 1.5.0 is ready to install with performance improvements and updates.",
                      "Update Automatically", "Download via Browser", "•", "Skip", "•", "Cancel"] },
            { tag: "available without a key", state: "available", withoutKey: true,
              panel: "availablePanel",
              texts: ["New Version Available!", "v1.4.2", "v1.5.0",
                      "Zelvo 1.5.0 is ready to install with performance improvements and updates.",
                      "This build installs updates by browser download only.",
                      "Download via Browser", "Skip", "•", "Cancel"] },
            { tag: "downloading", state: "downloading", total: 45600000, received: 12300000,
              panel: "downloadingPanel",
              texts: ["Downloading Update...", "12.3 MB of 45.6 MB (26%)", "Cancel Download"] },
            { tag: "installing", state: "installing", panel: "installingPanel",
              texts: ["Installing & Relaunching...",
                      "Replacing Zelvo with the newest version and restarting."] },
            { tag: "failed", state: "failed",
              message: "Auto-update failed: the package is not signed with the key this application was built with.",
              panel: "failedPanel",
              texts: ["Update Failed",
                      "Auto-update failed: the package is not signed with the key this application was built with.",
                      "Try Again", "Dismiss"] },
        ];
    }
    function test_panelTexts(data) {
        if (data.withoutKey)
            driver.reset(false);
        const modal = makeModal();
        show(data);
        compare(shownPanel(modal), data.panel);
        compare(texts(part(modal, data.panel)), data.texts);
        compare(part(modal, "closeButton").visible, data.state !== "installing");
        compare(part(modal, "closeSpacer").visible, data.state === "installing");
    }

    // A folder shared with other programs is never replaced: the real
    // installer refuses, says why, and the modal leads to the browser instead.
    function test_refusedInstallationOffersTheBrowserDownload() {
        const modal = makeModal();
        show({ state: "refused" });
        compare(shownPanel(modal), "failedPanel");
        const message = part(modal, "failureMessage").text;
        verify(message.startsWith("Auto-update failed: "), message);
        verify(message.indexOf("holds other files besides Zelvo's (such as bin/other-tool)") > 0, message);
        verify(message.endsWith("Download the update in the browser instead."), message);
        compare(texts(part(modal, "failedPanel")),
                ["Update Failed", message, "Download via Browser", "Dismiss"]);
        verify(driver.sharedPrefixUntouched(), "the other programs' files and Zelvo's stay");

        const address = manager.downloadUrl.toString();
        verify(address.endsWith("/downloads/Zelvo-1.5.0.zip"), address);
        activate(part(modal, "failedBrowserButton"), "mouse");
        compare(driver.opened, [address]);
        expectClosedAndIdle(modal);
    }

    // Without an update key the panel says so before anything is fetched, and
    // its main action is the browser download.
    function test_buildWithoutAKeyDownloadsInTheBrowserOnly_data() {
        return vias().map((via) => ({ tag: via, via: via }));
    }
    function test_buildWithoutAKeyDownloadsInTheBrowserOnly(data) {
        driver.reset(false);
        const modal = makeModal();
        show({ state: "available" });
        verify(!part(modal, "updateButton").visible);
        verify(!part(modal, "browserLink").visible);
        activate(part(modal, "browserButton"), data.via);
        compare(driver.opened.length, 1);
        verify(driver.opened[0].endsWith("/downloads/Zelvo-1.5.0.zip"), driver.opened[0]);
        verify(!driver.packageRequested(), "nothing was downloaded");
        expectClosedAndIdle(modal);
    }

    function test_downloadLine_data() {
        return [
            { tag: "start, size unknown", total: 5000000, received: 0, sizeKnown: false,
              line: "0 B of ... (0%)", value: 0 },
            { tag: "cut toward zero", total: 1200000, received: 1199000, line: "1.2 MB of 1.2 MB (99%)",
              value: 1199000 / 1200000 },
            { tag: "a quarter", total: 8400000, received: 2100000, line: "2.1 MB of 8.4 MB (25%)",
              value: 0.25 },
        ];
    }
    function test_downloadLine(data) {
        const modal = makeModal();
        show({ state: "downloading", total: data.total, received: data.received,
               sizeKnown: data.sizeKnown });
        compare(part(modal, "progressLine").text, data.line);
        compare(part(modal, "progressBar").value, data.value);
    }

    function test_updateAutomaticallyStartsTheDownload_data() {
        return vias().map((via) => ({ tag: via, via: via }));
    }
    function test_updateAutomaticallyStartsTheDownload(data) {
        const modal = makeModal();
        show({ state: "available" });
        activate(part(modal, "updateButton"), data.via);
        compare(manager.state, UpdateManager.Downloading);
        compare(shownPanel(modal), "downloadingPanel");
        tryVerify(() => driver.packageRequested(), 10000, "the package is fetched");
        verify(modal.visible);
    }

    function test_linksOfTheAvailablePanel_data() {
        const rows = [];
        for (const via of vias()) {
            rows.push({ tag: "browser " + via, via: via, link: "browserLink", browser: true, skipped: false });
            rows.push({ tag: "skip " + via, via: via, link: "skipLink", browser: false, skipped: true });
            rows.push({ tag: "cancel " + via, via: via, link: "cancelLink", browser: false, skipped: false });
        }
        return rows;
    }
    function test_linksOfTheAvailablePanel(data) {
        const modal = makeModal();
        show({ state: "available" });
        const address = manager.downloadUrl.toString();
        activate(part(modal, data.link), data.via);
        compare(driver.opened, data.browser ? [address] : []);
        expectClosedAndIdle(modal);
        // A skipped version stays quiet on the next automatic check only when
        // it was skipped.
        manager.checkForUpdates(false);
        tryCompare(manager, "isChecking", false, 10000);
        compare(manager.showModal, !data.skipped);
    }

    function test_doneAndDismissClose_data() {
        const rows = [];
        for (const via of vias()) {
            rows.push({ tag: "done " + via, via: via, state: "upToDate", button: "doneButton" });
            rows.push({ tag: "dismiss " + via, via: via, state: "failed", button: "dismissButton" });
            rows.push({ tag: "dismiss a refusal " + via, via: via, state: "refused",
                        button: "failedDismissLink" });
        }
        return rows;
    }
    function test_doneAndDismissClose(data) {
        const modal = makeModal();
        show(data);
        activate(part(modal, data.button), data.via);
        expectClosedAndIdle(modal);
        compare(driver.opened, []);
    }

    function test_cancelDownloadClosesAtOnce_data() {
        return vias().map((via) => ({ tag: via, via: via }));
    }
    function test_cancelDownloadClosesAtOnce(data) {
        const modal = makeModal();
        show({ state: "downloading", total: 10000000, received: 3000000 });
        activate(part(modal, "cancelDownloadLink"), data.via);
        expectClosedAndIdle(modal);
    }

    function test_tryAgainStartsAManualCheck_data() {
        return vias().map((via) => ({ tag: via, via: via }));
    }
    function test_tryAgainStartsAManualCheck(data) {
        const modal = makeModal();
        show({ state: "failed", message: "Connection refused" });
        activate(part(modal, "tryAgainButton"), data.via);
        compare(manager.state, UpdateManager.Checking);
        compare(shownPanel(modal), "checkingPanel");
        tryCompare(manager, "state", UpdateManager.Available, 10000);
    }

    function test_failureMessageIsShownVerbatim() {
        const modal = makeModal();
        const message = "Download error: <b>Host 127.0.0.1 not found</b> & more";
        show({ state: "failed", message: message });
        const line = part(modal, "failureMessage");
        compare(line.text, message);
        compare(line.textFormat, Text.PlainText);
    }

    function test_closeButtonAndBackdropClose_data() {
        const rows = [];
        for (const state of ["checking", "upToDate", "available", "downloading", "failed"]) {
            rows.push({ tag: state + " close button", state: state, via: "mouse" });
            rows.push({ tag: state + " close button by keyboard", state: state, via: "keyboard" });
            rows.push({ tag: state + " close button by Press", state: state, via: "accessibility" });
            rows.push({ tag: state + " backdrop", state: state, via: "backdrop" });
        }
        return rows;
    }
    function test_closeButtonAndBackdropClose(data) {
        const modal = makeModal();
        show({ state: data.state, total: 1000000, received: 100000 });
        if (data.via === "backdrop")
            mouseClick(part(modal, "backdrop"), 20, 20);
        else
            activate(part(modal, "closeButton"), data.via);
        expectClosedAndIdle(modal);
    }

    function test_nothingClosesWhileInstalling() {
        const modal = makeModal();
        show({ state: "installing" });
        mouseClick(part(modal, "backdrop"), 20, 20);
        mouseClick(part(modal, "card"), 10, 10);
        keyClick(Qt.Key_Escape);
        keyClick(Qt.Key_Return);
        compare(manager.state, UpdateManager.Installing);
        compare(manager.showModal, true);
        verify(modal.visible);
        verify(!part(modal, "closeButton").visible);
        compare(part(modal, "closeSpacer").height, 33);
    }

    function test_clickOnTheCardDoesNotClose() {
        const modal = makeModal();
        show({ state: "upToDate" });
        const card = part(modal, "card");
        tryVerify(() => card.height > 200, 5000, "the card is laid out");
        mouseClick(card, 195, 40);
        compare(manager.state, UpdateManager.UpToDate);
        verify(modal.visible);
    }

    function test_returnRunsThePanelsMainAction_data() {
        return [
            { tag: "upToDate", state: "upToDate", after: UpdateManager.Idle },
            { tag: "available", state: "available", after: UpdateManager.Downloading },
            { tag: "failed", state: "failed", after: UpdateManager.Idle },
            { tag: "refused", state: "refused", after: UpdateManager.Idle, browser: true },
        ];
    }
    function test_returnRunsThePanelsMainAction(data) {
        const modal = makeModal();
        show(data);
        tryVerify(() => modal.activeFocus);
        wait(0);
        keyClick(Qt.Key_Return);
        compare(manager.state, data.after);
        compare(driver.opened.length, data.browser ? 1 : 0);
    }

    // The dialog is named by its title; every control is a button named by
    // its text; every text a person reads is in the accessibility tree.
    function test_accessibilityTree_data() {
        return [
            { tag: "checking", state: "checking", title: "Checking for Updates",
              controls: { closeButton: "Close" } },
            { tag: "upToDate", state: "upToDate", title: "You're Up to Date",
              controls: { closeButton: "Close", doneButton: "Done" } },
            { tag: "available", state: "available", title: "New Version Available!",
              controls: { updateButton: "Update Automatically", browserLink: "Download via Browser",
                          skipLink: "Skip", cancelLink: "Cancel" } },
            { tag: "available without a key", state: "available", withoutKey: true,
              title: "New Version Available!",
              controls: { browserButton: "Download via Browser", skipLink: "Skip", cancelLink: "Cancel" } },
            { tag: "downloading", state: "downloading", total: 1000000, received: 420000,
              title: "Downloading Update...", controls: { cancelDownloadLink: "Cancel Download" } },
            { tag: "installing", state: "installing", title: "Installing & Relaunching...",
              controls: {} },
            { tag: "failed", state: "failed", title: "Update Failed",
              controls: { tryAgainButton: "Try Again", dismissButton: "Dismiss" } },
            { tag: "refused", state: "refused", title: "Update Failed",
              controls: { failedBrowserButton: "Download via Browser", failedDismissLink: "Dismiss" } },
        ];
    }
    function test_accessibilityTree(data) {
        if (data.withoutKey)
            driver.reset(false);
        const modal = makeModal();
        show(data);
        compare(modalTools.accessibleRole(modal), "dialog");
        compare(modalTools.accessibleName(modal), data.title);
        for (const name in data.controls) {
            compare(modalTools.accessibleRole(part(modal, name)), "button", name);
            compare(modalTools.accessibleName(part(modal, name)), data.controls[name], name);
        }
        const names = modalTools.accessibleNames(modal);
        const panel = part(modal, shownPanel(modal));
        for (const text of texts(panel)) {
            if (text === "•")
                continue;  // the separators between links say nothing
            verify(names.some((n) => n.indexOf(text) >= 0),
                   "\"" + text + "\" is read out; the tree has " + JSON.stringify(names));
        }
        if (data.state === "downloading") {
            compare(modalTools.accessibleRole(part(modal, "progressBar")), "progressBar");
            compare(modalTools.accessibleName(part(modal, "progressBar")), "42%");
        }
    }

    function test_lastPanelStaysWhileFadingOut() {
        Look.animations = true;
        const modal = makeModal();
        show({ state: "upToDate" });
        tryCompare(part(modal, "card"), "opacity", 1);
        manager.dismiss();
        compare(modal.phase, UpdateManager.UpToDate, "no empty card while it fades");
        tryVerify(() => !modal.visible);
        show({ state: "checking" });
        compare(shownPanel(modal), "checkingPanel");
    }
}
