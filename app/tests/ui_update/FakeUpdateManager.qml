import QtQuick

// A scripted stand-in for the update manager with its QML API: the same
// published values and operations, moving between states as the real one
// does, and recording every call as {name, args}.
QtObject {
    id: fake

    property bool showModal: false
    property string state: "idle"
    property string currentVersion: "1.4.2"
    property string updateVersion: ""
    property url downloadUrl: ""
    property real progress: 0
    property string totalBytes: ""
    property string receivedBytes: ""
    property string message: ""
    property bool isChecking: false
    property string ignoredVersion: ""

    property var calls: []

    function record(name, args) {
        calls = calls.concat([{ name: name, args: args }]);
    }
    function callsNamed(name) { return calls.filter((c) => c.name === name); }
    function callCount(name) { return callsNamed(name).length; }
    function lastCall(name) {
        const named = callsNamed(name);
        return named.length ? named[named.length - 1] : null;
    }
    function reset() {
        calls = [];
        showModal = false;
        state = "idle";
        currentVersion = "1.4.2";
        updateVersion = "";
        downloadUrl = "";
        progress = 0;
        totalBytes = "";
        receivedBytes = "";
        message = "";
        isChecking = false;
        ignoredVersion = "";
    }

    // Scripting: put the manager in a state with the modal shown.
    function show(newState, values) {
        const v = values || {};
        updateVersion = v.updateVersion !== undefined ? v.updateVersion : updateVersion;
        downloadUrl = v.downloadUrl !== undefined ? v.downloadUrl : downloadUrl;
        progress = v.progress !== undefined ? v.progress : progress;
        totalBytes = v.totalBytes !== undefined ? v.totalBytes : totalBytes;
        receivedBytes = v.receivedBytes !== undefined ? v.receivedBytes : receivedBytes;
        message = v.message !== undefined ? v.message : message;
        state = newState;
        showModal = true;
    }
    function available(version) {
        show("available", { updateVersion: version,
                            downloadUrl: "https://downloads.example/Zelvo-" + version + ".zip" });
    }

    // The operations, as the real manager carries them out.
    function checkForUpdates(isManual) {
        record("checkForUpdates", [isManual]);
        if (isChecking || state === "downloading" || state === "installing")
            return;
        if (isManual) {
            state = "checking";
            showModal = true;
        }
    }
    function startAutoUpdate() {
        record("startAutoUpdate", []);
        if (state !== "available")
            return;
        progress = 0;
        totalBytes = "...";
        receivedBytes = "0 B";
        state = "downloading";
    }
    function cancelDownload() {
        record("cancelDownload", []);
        if (state === "downloading") {
            showModal = false;
            state = "idle";
        }
    }
    function skipVersion(version) {
        record("skipVersion", [version]);
        ignoredVersion = version;
        showModal = false;
        state = "idle";
    }
    function dismiss() {
        record("dismiss", []);
        if (state === "installing")
            return;
        showModal = false;
        state = "idle";
    }
}
