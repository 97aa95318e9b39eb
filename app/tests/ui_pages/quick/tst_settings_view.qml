import QtQuick
import QtTest
import Zelvo.Ui

PageTestCase {
    name: "SettingsView"

    Component {
        id: pageComponent
        SettingsView {}
    }

    property int restarts: 0

    function openPage(props) {
        const page = makePage(pageComponent, Object.assign({ updateManager: storeHarness.updateManager }, props || {}));
        restarts = storeHarness.networkRestarts;
        return page;
    }
    function typeInto(page, fieldName, text) {
        const field = part(page, fieldName);
        reveal(field);
        field.forceActiveFocus();
        field.selectAll();
        keyClick(Qt.Key_Delete);
        for (const ch of text)
            keyClick(ch);
        return field;
    }
    function restartsSince() {
        return storeHarness.networkRestarts - restarts;
    }

    function test_draftsFilledOnEveryShowing() {
        store.appSettings.setAlias("Desk");
        store.appSettings.setReceivePin("4321");
        store.appSettings.setPort(53317);
        store.appSettings.setMulticastGroup("224.0.0.170");
        const page = openPage();
        compare([page.aliasDraft, page.pinDraft, page.portDraft, page.multicastDraft],
                ["Desk", "4321", "53317", "224.0.0.170"]);
        compare(part(page, "aliasField").text, "Desk");
        typeInto(page, "aliasField", "Half typed");
        compare(page.aliasDraft, "Half typed");
        compare(store.appSettings.alias, "Desk");
        // Leaving the page and coming back shows the stored name again.
        page.visible = false;
        page.visible = true;
        compare(part(page, "aliasField").text, "Desk");
        compare(restartsSince(), 0);
    }

    function test_editingAndLeavingWritesNothing() {
        const page = openPage();
        const port = store.appSettings.port;
        typeInto(page, "portField", "4000");
        typeInto(page, "multicastField", "224.0.0.1");
        part(page, "aliasField").forceActiveFocus();
        compare(restartsSince(), 0);
        compare(store.appSettings.port, port);
        compare(storeHarness.storedSettings().multicastGroup, "224.0.0.167");
    }

    function test_commitsOnReturnOrSave_data() {
        return [
            { tag: "alias on Return", field: "aliasField", button: "", text: "  New Name ",
              key: "alias", value: "New Name" },
            { tag: "alias on Save", field: "aliasField", button: "aliasSave", text: "Desk",
              key: "alias", value: "Desk" },
            { tag: "pin on Return", field: "pinField", button: "", text: " 1234 ", key: "receivePin", value: "1234" },
            { tag: "pin of spaces removes it", field: "pinField", button: "pinSave", text: "   ",
              key: "receivePin", value: "" },
            { tag: "port with spaces", field: "portField", button: "", text: " 1024 ", key: "port", value: 1024 },
            { tag: "port with plus", field: "portField", button: "portSave", text: "+2000", key: "port", value: 2000 },
            { tag: "port at the top", field: "portField", button: "", text: "65535", key: "port", value: 65535 },
            { tag: "port unchanged still restarts", field: "portField", button: "portSave", text: "47000",
              key: "port", value: 47000 },
            { tag: "multicast not an address", field: "multicastField", button: "multicastSave",
              text: " not-an-address ", key: "multicastGroup", value: "not-an-address" },
        ];
    }
    function test_commitsOnReturnOrSave(data) {
        const page = openPage();
        const field = typeInto(page, data.field, data.text);
        if (data.button.length)
            click(part(page, data.button));
        else
            keyClick(Qt.Key_Return);
        compare(store.appSettings[data.key], data.value);
        compare(storeHarness.storedSettings()[data.key], data.value);
        compare(restartsSince(), 1);
        // The field keeps the text as typed.
        compare(field.text, data.text);
    }

    function test_portRefusedRevertsField_data() {
        return [{ tag: "1023", text: "1023" }, { tag: "65536", text: "65536" }, { tag: "negative", text: "-2000" },
                { tag: "letters", text: "12a" }, { tag: "empty", text: "" }];
    }
    function test_portRefusedRevertsField(data) {
        store.appSettings.setPort(53317);
        const page = openPage();
        const field = typeInto(page, "portField", data.text);
        keyClick(Qt.Key_Return);
        compare(restartsSince(), 0);
        compare(store.appSettings.port, 53317);
        compare(field.text, "53317");
    }

    function test_emptyAliasOrGroupIgnored_data() {
        return [{ tag: "alias", field: "aliasField", button: "aliasSave" },
                { tag: "group", field: "multicastField", button: "multicastSave" }];
    }
    function test_emptyAliasOrGroupIgnored(data) {
        const page = openPage();
        const field = typeInto(page, data.field, "  ");
        click(part(page, data.button));
        keyClick(Qt.Key_Return);
        compare(restartsSince(), 0);
        compare(field.text, "  ");
    }

    function test_randomNameEachClick() {
        const page = openPage();
        click(part(page, "aliasRandom"));
        verify(accessibility.press(part(page, "aliasRandom")));
        compare(part(page, "aliasField").text, store.appSettings.alias);
        compare(storeHarness.storedSettings().alias, store.appSettings.alias);
        verify(/^[A-Z][a-z]+ [A-Z][a-z]+$/.test(store.appSettings.alias), store.appSettings.alias);
        compare(restartsSince(), 2);
    }

    function test_switches_data() {
        return [
            { tag: "https", row: "httpsRow", key: "useHttps", restarts: true, press: false },
            { tag: "checksums", row: "checksumRow", key: "verifyChecksums", restarts: true, press: false },
            { tag: "glass", row: "glassRow", key: "useLiquidGlass", restarts: false, press: false },
            { tag: "animations", row: "animationsRow", key: "animations", restarts: false, press: false },
            { tag: "https, accessibility", row: "httpsRow", key: "useHttps", restarts: true, press: true },
            { tag: "animations, accessibility", row: "animationsRow", key: "animations", restarts: false, press: true },
        ];
    }
    function test_switches(data) {
        const page = openPage();
        const before = store.appSettings[data.key];
        const toggle = part(part(page, data.row), "switch");
        compare(toggle.checked, before);
        if (data.press)
            verify(accessibility.toggle(toggle));
        else
            click(toggle);
        compare(store.appSettings[data.key], !before);
        compare(storeHarness.storedSettings()[data.key], !before);
        compare(toggle.checked, !before);
        compare(restartsSince(), data.restarts ? 1 : 0);
    }

    function test_pickersWriteThrough_data() {
        return [
            { tag: "theme", picker: "themePicker", key: "themeMode", value: Zelvo.ThemeModeSetting.dark, stored: "dark" },
            { tag: "theme again", picker: "themePicker", key: "themeMode", value: Zelvo.ThemeModeSetting.light, stored: "light" },
            { tag: "quick save", picker: "quickSavePicker", key: "quickSave", value: Zelvo.QuickSaveMode.favorites, stored: "favorites" },
        ];
    }
    function test_pickersWriteThrough(data) {
        const page = openPage();
        part(page, data.picker).activated(data.value);
        compare(store.appSettings[data.key], data.value);
        compare(storeHarness.storedSettings()[data.key], data.stored);
        compare(restartsSince(), 0);
    }

    function openLanguageMenu(page) {
        click(part(page, "languageButton"));
        const menu = part(page, "languageMenu");
        tryCompare(menu, "opened", true);
        const items = [];
        for (let i = 0; i < menu.count; ++i)
            items.push(menu.itemAt(i));
        return items;
    }
    // One check mark beside the current language; no item is a check box.
    function checkMarks(items) {
        return items.filter((m) => findChild(m.contentItem, "languageCheck").visible).map((m) => m.text);
    }

    function test_languageMenu() {
        store.appSettings.setLanguage(Zelvo.AppLanguage.system);
        const page = openPage();
        const button = part(page, "languageButton");
        compare(button.text, "System default (English)");
        let items = openLanguageMenu(page);
        compare(items.length, 9);
        compare(items.map((m) => m.text), ["System default (English)", "English", "Tiếng Việt", "中文 (简体)",
                                           "日本語", "한국어", "Français", "Deutsch", "Español"]);
        compare(items.filter((m) => m.indicator && m.indicator.visible).map((m) => m.text), [],
                "items drawn as check boxes");
        compare(checkMarks(items), ["System default (English)"]);
        // What assistive tools read: the item's own checked state.
        compare(items.filter((m) => m.checked).map((m) => m.text), ["System default (English)"]);
        // The current language again: saved and re-applied, no restart.
        items[0].triggered();
        compare(restartsSince(), 0);
        compare(storeHarness.storedSettings().language, "system");
        part(page, "languageMenu").close();
        items = openLanguageMenu(page);
        // Assistive tools choose as a click does.
        verify(accessibility.press(items[7]));
        compare(store.appSettings.language, Zelvo.AppLanguage.de);
        compare(storeHarness.storedSettings().language, "de");
        compare(button.text, "Deutsch");
        tryCompare(part(page, "languageMenu"), "visible", false);
        items = openLanguageMenu(page);
        compare(checkMarks(items), ["Deutsch"]);
        compare(items.filter((m) => m.checked).map((m) => m.text), ["Deutsch"]);
        // A click chooses; it never leaves a second item checked.
        mouseClick(items[1]);
        compare(store.appSettings.language, Zelvo.AppLanguage.en);
        tryCompare(part(page, "languageMenu"), "visible", false);
        items = openLanguageMenu(page);
        compare(items.filter((m) => m.checked).map((m) => m.text), ["English"]);
        part(page, "languageMenu").close();
    }

    function test_saveFolderPickerAndReset() {
        const page = openPage();
        const label = part(page, "saveFolderLabel");
        const reset = part(page, "resetFolder");
        // The harness stores received files in a folder of its own.
        store.appSettings.resetSaveDirectory();
        verify(!reset.visible);
        compare(label.subtitle, "Downloads/Zelvo");
        click(part(page, "chooseFolder"));
        const panel = findChild(page, "folderPanel");
        verify(panel, "the folder panel opened");
        panel.reject();
        wait(50);
        verify(!store.appSettings.hasSaveDirectory, "a cancelled panel changes nothing");
        page.useSaveFolder("file:///home/user/Incoming%20files");
        compare(store.appSettings.saveDirectoryPath, "/home/user/Incoming files");
        compare(storeHarness.storedSettings().saveDirectoryPath, "/home/user/Incoming files");
        verify(reset.visible);
        compare(label.subtitle, "/home/user/Incoming files");
        click(reset);
        verify(!store.appSettings.hasSaveDirectory);
        verify(!reset.visible);
        compare(label.subtitle, "Downloads/Zelvo");
        compare(restartsSince(), 0);
    }

    function test_nonLocalFolderUrlWritesNothing() {
        const page = openPage();
        const before = store.appSettings.saveDirectoryPath;
        page.useSaveFolder("https://example.org/share");
        compare(store.appSettings.saveDirectoryPath, before);
    }

    function test_languageChangesAllTexts() {
        const page = openPage();
        const english = part(page, "aliasSave").text;
        store.appSettings.setLanguage(Zelvo.AppLanguage.de);
        compare(part(page, "aliasSave").text, store.window.strings.save);
        verify(part(page, "aliasSave").text !== english);
        compare(page.strings.sectionGeneral, store.window.strings.sectionGeneral);
    }

    function test_aboutCard() {
        const page = openPage();
        compare(part(page, "versionLine").text, "Version 2.4.0");
        click(part(page, "updateButton"));
        verify(updater.showModal, "a manual check shows the update modal");
        updater.dismiss();
        click(part(page, "websiteButton"));
        click(part(page, "supportButton"));
        compare(storeHarness.openedLinks, [PageLogic.websiteUrl, PageLogic.supportUrl]);
        compare(part(page, "websiteButton").text, "zelvo.app");
        // The addresses the application hands in.
        page.websiteUrl = "https://www.dravik.example/zelvo";
        compare(part(page, "websiteButton").text, "dravik.example");
        verify(accessibility.press(part(page, "websiteButton")));
        verify(accessibility.press(part(page, "supportButton")));
        compare(storeHarness.openedLinks.slice(2), ["https://www.dravik.example/zelvo", PageLogic.supportUrl]);
    }

    function test_accessible() {
        const page = openPage();
        checkAccessible(page);
    }

    // Every button does, on Press, what a click does; every text a person
    // reads (headings, row labels, the version lines) is in the tree.
    function test_accessibility() {
        const page = openPage();
        checkTextsInTree(page);
        const texts = accessibility.treeTexts(page);
        for (const text of ["Version 2.4.0", PageLogic.makerLine, store.window.strings.aboutDesc])
            verify(texts.indexOf(text) >= 0, text + " is in the tree");
        // The folder panel would stay open over the page; it is pressed above.
        pressEveryButton(page, (item) => item.objectName === "chooseFolder");
        updater.dismiss();
    }
}
