// A scripted stand-in for the update manager, for Qt Quick Tests of the views
// that show the version or start a check. Every operation is recorded in
// `calls` as {name, args}.
import QtQuick

QtObject {
    id: fake

    property var calls: []
    property string currentVersion: "1.1.5"
    property bool isChecking: false

    function record(name, args) { calls = calls.concat([{ name: name, args: args }]); }
    function callCount(name) { return calls.filter(function (c) { return c.name === name; }).length; }
    function reset() { calls = []; isChecking = false; currentVersion = "1.1.5"; }

    // A second request while one runs is ignored, as the real manager does.
    function checkForUpdates(isManual) {
        record("checkForUpdates", [isManual]);
        isChecking = true;
    }
}
