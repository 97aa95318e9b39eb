import QtQuick
import QtTest
import Zelvo.Ui

PageTestCase {
    name: "SettingsView"

    Component {
        id: pageComponent
        SettingsView {}
    }

    function openPage(props) {
        const page = makePage(pageComponent, Object.assign({ updater: updater }, props || {}));
        store.clearCalls();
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
    // The calls one write-through makes, with or without the restart.
    function writeCalls(restarts) {
        return restarts ? "saveSettings,applyThemeAppearance,restartNetworkServices"
                        : "saveSettings,applyThemeAppearance";
    }

    function test_draftsFilledOnEveryShowing() {
        store.setSettings({ alias: "Desk", receivePin: "4321", port: 53317, multicastGroup: "224.0.0.170" });
        const page = openPage();
        compare([page.aliasDraft, page.pinDraft, page.portDraft, page.multicastDraft],
                ["Desk", "4321", "53317", "224.0.0.170"]);
        compare(part(page, "aliasField").text, "Desk");
        typeInto(page, "aliasField", "Half typed");
        compare(page.aliasDraft, "Half typed");
        compare(store.settings.alias, "Desk");
        // Leaving the page and coming back shows the stored name again.
        page.visible = false;
        page.visible = true;
        compare(part(page, "aliasField").text, "Desk");
        compare(store.calls.length, 0);
    }

    function test_editingAndLeavingWritesNothing() {
        const page = openPage();
        typeInto(page, "portField", "4000");
        typeInto(page, "multicastField", "224.0.0.1");
        part(page, "aliasField").forceActiveFocus();
        compare(store.calls.length, 0);
        compare(store.settings.port, 3333);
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
            { tag: "port unchanged still restarts", field: "portField", button: "portSave", text: "3333",
              key: "port", value: 3333 },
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
        compare(store.settings[data.key], data.value);
        compare(names(store.calls), writeCalls(true));
        compare(store.lastCall("saveSettings").args[0][data.key], data.value);
        compare(store.lastCall("restartNetworkServices").args, [true]);
        // The field keeps the text as typed.
        compare(field.text, data.text);
    }

    function test_portRefusedRevertsField_data() {
        return [{ tag: "1023", text: "1023" }, { tag: "65536", text: "65536" }, { tag: "negative", text: "-2000" },
                { tag: "letters", text: "12a" }, { tag: "empty", text: "" }];
    }
    function test_portRefusedRevertsField(data) {
        store.setSettings({ port: 53317 });
        const page = openPage();
        const field = typeInto(page, "portField", data.text);
        keyClick(Qt.Key_Return);
        compare(store.calls.length, 0);
        compare(store.settings.port, 53317);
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
        compare(store.calls.length, 0);
        compare(field.text, "  ");
    }

    function test_randomNameEachClick() {
        const page = openPage();
        store.nextFriendlyAlias = "Quiet Otter";
        click(part(page, "aliasRandom"));
        store.nextFriendlyAlias = "Brave Lynx";
        click(part(page, "aliasRandom"));
        compare(part(page, "aliasField").text, "Brave Lynx");
        compare(store.settings.alias, "Brave Lynx");
        compare(store.callCount("restartNetworkServices"), 2);
        compare(store.callCount("saveSettings"), 2);
    }

    function test_switchesAndPickers_data() {
        return [
            { tag: "https", row: "httpsRow", key: "useHttps", restarts: true },
            { tag: "checksums", row: "checksumRow", key: "verifyChecksums", restarts: true },
            { tag: "glass", row: "glassRow", key: "useLiquidGlass", restarts: false },
            { tag: "animations", row: "animationsRow", key: "animations", restarts: false },
        ];
    }
    function test_switchesAndPickers(data) {
        const page = openPage();
        const before = store.settings[data.key];
        const toggle = part(part(page, data.row), "switch");
        compare(toggle.checked, before);
        click(toggle);
        compare(store.settings[data.key], !before);
        compare(toggle.checked, !before);
        compare(names(store.calls), writeCalls(data.restarts));
    }

    function test_pickersWriteThrough_data() {
        return [
            { tag: "theme", picker: "themePicker", key: "themeMode", value: "dark", restarts: false },
            { tag: "theme again", picker: "themePicker", key: "themeMode", value: "system", restarts: false },
            { tag: "quick save", picker: "quickSavePicker", key: "quickSave", value: "favorites", restarts: false },
        ];
    }
    function test_pickersWriteThrough(data) {
        const page = openPage();
        part(page, data.picker).activated(data.value);
        compare(store.settings[data.key], data.value);
        compare(names(store.calls), writeCalls(data.restarts));
    }

    function test_languageMenu() {
        const page = openPage();
        const button = part(page, "languageButton");
        compare(button.text, "System default (English)");
        click(button);
        const menu = part(page, "languageMenu");
        tryCompare(menu, "opened", true);
        compare(menu.count, 9);
        const items = [];
        for (let i = 0; i < menu.count; ++i)
            items.push(menu.itemAt(i));
        compare(items.map((m) => m.text), ["System default (English)", "English", "Tiếng Việt", "中文 (简体)",
                                           "日本語", "한국어", "Français", "Deutsch", "Español"]);
        compare(items.filter((m) => m.checked).length, 1);
        verify(items[0].checked);
        // The current language again: saved and re-applied, no restart.
        items[0].triggered();
        compare(names(store.calls), writeCalls(false));
        items[7].triggered();
        compare(store.settings.language, "de");
        compare(items.filter((m) => m.checked).map((m) => m.text), ["Deutsch"]);
        compare(button.text, "Deutsch");
        menu.close();
    }

    function test_saveFolderPickerAndReset() {
        const page = openPage();
        const label = part(page, "saveFolderLabel");
        const reset = part(page, "resetFolder");
        verify(!reset.visible);
        compare(label.subtitle, "Downloads/Zelvo");
        const results = [];
        page.chooseFolder = function (done) { results.push(done); };
        click(part(page, "chooseFolder"));
        compare(results.length, 1);
        // A cancelled picker calls nothing; then a chosen folder.
        compare(store.calls.length, 0);
        results[0]("file:///home/user/Incoming%20files");
        compare(store.settings.saveDirectoryPath, "/home/user/Incoming files");
        compare(names(store.calls), writeCalls(false));
        verify(reset.visible);
        compare(label.subtitle, "/home/user/Incoming files");
        store.clearCalls();
        click(reset);
        compare(store.settings.saveDirectoryPath, null);
        compare(names(store.calls), writeCalls(false));
        verify(!reset.visible);
        compare(label.subtitle, "Downloads/Zelvo");
    }

    function test_nonLocalFolderUrlWritesNothing() {
        const page = openPage();
        page.chooseFolder = function (done) { done("https://example.org/share"); };
        click(part(page, "chooseFolder"));
        compare(store.calls.length, 0);
    }

    function test_languageChangesAllTexts() {
        const page = openPage();
        const german = Object.assign({}, store.strings, { sectionGeneral: "Allgemein", save: "Speichern" });
        store.strings = german;
        store.setSettings({ language: "de" });
        compare(part(page, "aliasSave").text, "Speichern");
        compare(page.strings.sectionGeneral, "Allgemein");
    }

    function test_aboutCard() {
        const opened = [];
        const page = openPage({ openUrl: function (url) { opened.push(url); } });
        compare(part(page, "versionLine").text, "Version 1.1.5");
        click(part(page, "updateButton"));
        click(part(page, "updateButton"));
        compare(updater.callCount("checkForUpdates"), 2);
        compare(updater.calls[0].args, [true]);
        click(part(page, "websiteButton"));
        click(part(page, "supportButton"));
        compare(opened, [PageLogic.websiteUrl, PageLogic.supportUrl]);
        compare(part(page, "websiteButton").text, "zelvo.app");
        // The addresses the application hands in.
        page.websiteUrl = "https://www.dravik.example/zelvo";
        compare(part(page, "websiteButton").text, "dravik.example");
        click(part(page, "websiteButton"));
        compare(opened[2], "https://www.dravik.example/zelvo");
        compare(store.calls.length, 0);
    }

    function test_accessible() {
        const page = openPage();
        checkAccessible(page);
    }
}
