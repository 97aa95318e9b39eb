import QtQuick
import QtTest
import Zelvo.Ui

SheetTestCase {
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
              path: "/usr/share/applications/firefox.desktop" },
            { name: "Files", bundleId: "org.gnome.Nautilus", version: "",
              path: "/usr/share/applications/org.gnome.Nautilus.desktop" },
            { name: "Text Editor", bundleId: "org.gnome.TextEditor", version: "43.2",
              path: "/opt/My Apps/editor #2.desktop" },
        ];
    }
    function openIt() {
        const sheet = openSheet(sheetComponent);
        dismissed.target = sheet;
        dismissed.clear();
        return sheet;
    }
    function shown(sheet) {
        return sheet.shownApps.map((a) => a.name).join(",");
    }

    function test_loadsOnceWhenEmpty() {
        let sheet = openIt();
        compare(store.callCount("loadInstalledApps"), 1);
        store.isLoadingApps = true;
        verify(part(sheet, "loadingState").visible);
        verify(!part(sheet, "appList").visible);
        sheet.destroy();
        sheet = openIt();
        compare(store.callCount("loadInstalledApps"), 1, "no second load while one runs");
        store.setState({ installedApps: apps(), isLoadingApps: false });
        verify(part(sheet, "appList").visible);
        sheet.destroy();
        openIt();
        compare(store.callCount("loadInstalledApps"), 1, "a loaded list is never reloaded");
    }

    function test_filterByNameThenBundleId() {
        store.installedApps = apps();
        const sheet = openIt();
        compare(shown(sheet), "Firefox,Files,Text Editor");
        sheet.query = "   ";
        compare(shown(sheet), "Firefox,Files,Text Editor");
        sheet.query = "FI";
        compare(shown(sheet), "Firefox,Files");
        sheet.query = "gnome";
        compare(shown(sheet), "Files,Text Editor");
        sheet.query = "nothing like it";
        compare(shown(sheet), "");
    }

    function test_rowAddsTheBundleAndCloses() {
        store.installedApps = apps();
        const sheet = openIt();
        click(part(sheet, "app-/opt/My Apps/editor #2.desktop"));
        compare(store.lastCall("addUrlsToSelection").args, [["file:///opt/My%20Apps/editor%20%232.desktop"]]);
        compare(dismissed.count, 1);
    }

    function test_escapeCloses() {
        store.installedApps = apps();
        const sheet = openIt();
        keyClick(Qt.Key_Escape);
        click(part(sheet, "closeButton"));
        compare(dismissed.count, 2);
        compare(store.callCount("addUrlsToSelection"), 0);
    }
}
