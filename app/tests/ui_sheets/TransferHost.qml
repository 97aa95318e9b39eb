import QtQuick
import QtQuick.Window
import Zelvo.Ui

// One side of a transfer: a window that shows the active transfer sheet while
// its store holds a transfer, as the main view does, and notes each status
// the sheet showed (a status is noted again only after another one).
Window {
    id: host

    required property ZelvoStore store
    property var seen: []
    readonly property var sheet: loader.item
    readonly property bool hasTransfer: store.transfers.activeTransfer.active

    width: 940
    height: 640
    visible: true
    color: Look.detailBackground

    // The status by its name, in the order of Zelvo.SessionStatus.
    readonly property var statusNames: ["waiting", "transferring", "finished", "finishedWithErrors",
                                        "declined", "cancelled"]
    function note(status) {
        const name = statusNames[status];
        if (seen.length === 0 || seen[seen.length - 1] !== name)
            seen = seen.concat([name]);
    }

    Loader {
        id: loader
        active: host.hasTransfer
        sourceComponent: ActiveTransferSheet {
            objectName: "activeTransferSheet"
            store: host.store
            onStatusChanged: host.note(status)
            Component.onCompleted: host.note(status)
        }
    }
}
