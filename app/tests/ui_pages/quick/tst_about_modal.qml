import QtQuick
import QtTest
import Zelvo.Ui

PageTestCase {
    name: "AboutModalView"

    Component {
        id: modalComponent
        AboutModalView {}
    }

    function openModal(props) {
        const modal = createTemporaryObject(modalComponent, this,
                                            Object.assign({ updater: updater, isPresented: true }, props || {}));
        verify(modal);
        waitForRendering(modal);
        return modal;
    }

    function test_versionAndFallbacks_data() {
        return [{ tag: "manager version", version: "2.3.0", text: "Version 2.3.0" },
                { tag: "no version", version: "", text: "Version 1.1.5" }];
    }
    function test_versionAndFallbacks(data) {
        updater.currentVersion = data.version;
        const modal = openModal();
        compare(part(modal, "aboutVersion").text, data.text);
        // Without an application icon the emblem stands in.
        verify(part(modal, "aboutEmblem").visible);
        verify(!part(modal, "aboutIcon").visible);
    }

    function test_closeOnBackdropNotPanel() {
        const modal = openModal();
        const panel = part(modal, "aboutPanel");
        mouseClick(panel, panel.width / 2, panel.height - 4);
        verify(modal.isPresented);
        mouseClick(modal, 10, 10);
        verify(!modal.isPresented);
    }

    function test_closeButton() {
        const modal = openModal();
        click(part(modal, "aboutClose"));
        verify(!modal.isPresented);
    }

    function test_linksStayOpenUpdateCloses() {
        const opened = [];
        const modal = openModal({ openUrl: function (url) { opened.push(url); } });
        click(part(modal, "aboutWebsite"));
        click(part(modal, "aboutDonate"));
        verify(modal.isPresented);
        compare(opened, [PageLogic.websiteUrl, PageLogic.supportUrl]);
        modal.websiteUrl = "https://dravik.example/";
        click(part(modal, "aboutWebsite"));
        compare(opened[2], "https://dravik.example/");
        // A configured address that is not a web address opens the built-in one.
        modal.supportUrl = "file:///home/user/.ssh/id_ed25519";
        click(part(modal, "aboutDonate"));
        compare(opened[3], PageLogic.supportUrl);
        click(part(modal, "aboutUpdate"));
        verify(!modal.isPresented);
        compare(updater.callCount("checkForUpdates"), 1);
        compare(updater.calls[0].args, [true]);
        compare(store.calls.length, 0);
    }

    function test_plainLookCloseSymbol() {
        Look.useLiquidGlass = false;
        const modal = openModal();
        compare(part(modal, "aboutClose").contentItem.name, "xmark.circle.fill");
        Look.useLiquidGlass = true;
        compare(part(modal, "aboutClose").contentItem.name, "xmark");
    }
}
