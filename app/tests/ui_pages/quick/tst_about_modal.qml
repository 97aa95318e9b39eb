import QtQuick
import QtTest
import Zelvo.Ui

PageTestCase {
    id: testCase
    name: "AboutModalView"

    // The main view's flag, as the modal sees it.
    property bool shown: true

    Component {
        id: modalComponent
        AboutModalView {
            presented: testCase.shown
            onCloseRequested: testCase.shown = false
        }
    }
    SignalSpy { id: closeSpy; signalName: "closeRequested" }

    function openModal(props) {
        shown = true;
        const modal = createTemporaryObject(modalComponent, this, props || {});
        verify(modal);
        closeSpy.clear();
        closeSpy.target = modal;
        waitForRendering(modal);
        return modal;
    }

    function test_versionAndFallbacks_data() {
        return [{ tag: "manager version", manager: true, text: "Version 2.4.0" },
                { tag: "no manager", manager: false, text: "Version 1.1.5" }];
    }
    function test_versionAndFallbacks(data) {
        const modal = openModal(data.manager ? { updateManager: storeHarness.updateManager } : {});
        compare(part(modal, "aboutVersion").text, data.text);
        // Without an application icon the emblem stands in.
        verify(part(modal, "aboutEmblem").visible);
        verify(!part(modal, "aboutIcon").visible);
    }

    function test_closeOnBackdropNotPanel() {
        const modal = openModal();
        const panel = part(modal, "aboutPanel");
        mouseClick(panel, panel.width / 2, panel.height - 4);
        compare(closeSpy.count, 0);
        verify(modal.presented);
        mouseClick(modal, 10, 10);
        compare(closeSpy.count, 1);
        verify(!modal.presented);
    }

    function test_closeButton_data() {
        return [{ tag: "click", press: false }, { tag: "accessibility", press: true }];
    }
    function test_closeButton(data) {
        const modal = openModal();
        const close = part(modal, "aboutClose");
        compare(accessibility.name(close), "Close About Zelvo");
        if (data.press)
            verify(accessibility.press(close));
        else
            click(close);
        compare(closeSpy.count, 1);
        // The view's flag closed it; it opens again when the flag says so.
        tryCompare(modal, "visible", false);
        shown = true;
        tryCompare(part(modal, "aboutPanel"), "opacity", 1);
        verify(modal.visible);
    }

    function test_linksStayOpenUpdateCloses_data() {
        return [{ tag: "click", press: false }, { tag: "accessibility", press: true }];
    }
    function test_linksStayOpenUpdateCloses(data) {
        const modal = openModal({ updateManager: storeHarness.updateManager });
        const act = (name) => data.press ? verify(accessibility.press(part(modal, name))) : click(part(modal, name));
        act("aboutWebsite");
        act("aboutDonate");
        compare(closeSpy.count, 0);
        compare(storeHarness.openedLinks, [PageLogic.websiteUrl, PageLogic.supportUrl]);
        modal.websiteUrl = "https://dravik.example/";
        act("aboutWebsite");
        compare(storeHarness.openedLinks[2], "https://dravik.example/");
        // A configured address that is not a web address opens the built-in one.
        modal.supportUrl = "file:///home/user/.ssh/id_ed25519";
        act("aboutDonate");
        compare(storeHarness.openedLinks[3], PageLogic.supportUrl);
        act("aboutUpdate");
        compare(closeSpy.count, 1);
        verify(storeHarness.updateManager.showModal, "a manual check started");
        storeHarness.updateManager.dismiss();
    }

    function test_plainLookCloseSymbol() {
        Look.useLiquidGlass = false;
        const modal = openModal();
        compare(part(modal, "aboutClose").contentItem.name, "xmark.circle.fill");
        Look.useLiquidGlass = true;
        compare(part(modal, "aboutClose").contentItem.name, "xmark");
    }

    // A dialog named by its title; every text a person reads is in the tree.
    function test_accessibility() {
        const modal = openModal({ updateManager: storeHarness.updateManager });
        compare(accessibility.role(modal), 18 /* QAccessible::Dialog */);
        compare(accessibility.name(modal), "About Zelvo");
        checkTextsInTree(modal);
        const texts = accessibility.treeTexts(modal);
        for (const text of ["Version 2.4.0", "Linux Native", PageLogic.makerLine + ". All rights reserved."])
            verify(texts.indexOf(text) >= 0, text + " is in the tree");
    }
}
