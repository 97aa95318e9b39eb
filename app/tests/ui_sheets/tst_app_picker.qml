import QtQuick
import QtTest
import Zelvo.Ui

// The application picker over the real store's list of applications.
StoreSheetTestCase {
    name: "AppPickerSheet"

    Component {
        id: sheetComponent
        AppPickerSheet {}
    }

    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    function apps() {
        return [
            { name: "Firefox", bundleId: "org.mozilla.firefox", version: "128.0",
              path: "/home/ana/Applications/Firefox.AppImage", iconName: sheetTools.tempPath("firefox.png") },
            { name: "Files", bundleId: "org.gnome.Nautilus", version: "",
              path: "/Applications/Files.app", iconName: "org.example.NoSuchIcon" },
            { name: "Text Editor", bundleId: "org.gnome.TextEditor", version: "46",
              path: sheetTools.tempPath("editor #2.AppImage"), iconName: "" },
        ];
    }
    function openWith(list) {
        storeHarness.setInstalledApps(list);
        const sheet = openSheet(sheetComponent);
        dismissed.target = sheet;
        dismissed.clear();
        return sheet;
    }
    function shown(sheet) {
        const list = part(sheet, "appList");
        list.forceLayout();
        const names = [];
        for (let i = 0; i < list.count; ++i) {
            const row = list.itemAtIndex(i);
            if (row)
                names.push(row.name);
        }
        return names.join(",");
    }
    function row(sheet, path) {
        return rowOf(part(sheet, "appList"), "app-" + path);
    }

    function test_showsTheSpinnerWhileLoadingAndNeverReloads() {
        storeHarness.setLoadingApps(true);
        const sheet = openSheet(sheetComponent);
        verify(part(sheet, "loadingState").visible);
        verify(!part(sheet, "appList").visible);
        storeHarness.setInstalledApps(apps());
        storeHarness.setLoadingApps(false);
        verify(part(sheet, "appList").visible);
        compare(shown(sheet), "Firefox,Files,Text Editor");
        // Opened again with a list there, nothing loads.
        sheet.close();
        const again = openSheet(sheetComponent);
        verify(!store.selection.isLoadingApps, "a loaded list is never reloaded");
        compare(shown(again), "Firefox,Files,Text Editor");
    }

    function test_filterByNameThenBundleId() {
        const sheet = openWith(apps());
        const field = part(sheet, "searchField");
        field.forceActiveFocus();
        sheet.query = "   ";
        compare(shown(sheet), "Firefox,Files,Text Editor");
        sheet.query = "FI";
        compare(shown(sheet), "Firefox,Files");
        sheet.query = "gnome";
        compare(shown(sheet), "Files,Text Editor");
        sheet.query = "nothing";
        compare(shown(sheet), "");
    }

    // The row hands the selection the application itself (its file URL,
    // "#" and spaces kept in the path), and closes the sheet.
    function test_rowAddsTheApplicationAndCloses_data() {
        return [{ tag: "click" }, { tag: "Press" }];
    }
    function test_rowAddsTheApplicationAndCloses(data) {
        const sheet = openWith(apps());
        const path = sheetTools.tempPath("editor #2.AppImage");
        verify(sheetTools.writeFile(path, "\x7fELF"), "an application file to send");
        const button = findChild(row(sheet, path), "appButton");
        compare(button.Accessible.name, "Text Editor");
        compare(button.Accessible.description, "org.gnome.TextEditor \u2022 v46");
        const spy = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"dismissed\" }", sheet);
        spy.target = sheet;
        if (data.tag === "Press")
            press(button);
        else
            click(button);
        compare(spy.count, 1);
        const items = store.selection.selectedItems;
        tryCompare(items, "count", 1);
        // The first role after Qt.UserRole is the item's id, then its name.
        compare(items.data(items.index(0, 0), Qt.UserRole + 2), "editor #2.AppImage");
    }

    function test_iconsFromTheEntryElseTheSymbol() {
        sheetTools.writeIcon(sheetTools.tempPath("firefox.png"));
        const sheet = openWith(apps());
        const firefox = row(sheet, "/home/ana/Applications/Firefox.AppImage");
        tryCompare(findChild(firefox, "iconImage"), "status", Image.Ready);
        verify(!findChild(firefox, "fallbackIcon").visible);
        const files = row(sheet, "/Applications/Files.app");
        verify(findChild(files, "fallbackIcon").visible, "an icon the theme lacks shows the symbol");
        const editor = row(sheet, sheetTools.tempPath("editor #2.AppImage"));
        verify(findChild(editor, "fallbackIcon").visible, "no icon shows the symbol");
    }

    function test_escapeAndCloseClose() {
        const sheet = openWith(apps());
        keyClick(Qt.Key_Escape);
        click(part(sheet, "closeButton"));
        press(part(sheet, "closeButton"));
        compare(dismissed.count, 3);
        compare(store.selection.selectedItems.count, 0);
        verifyDialog(sheet, "Select Apps");
        verifyReadable(sheet, "org.mozilla.firefox \u2022 v128.0");
    }
}
