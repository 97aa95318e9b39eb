import QtQuick
import QtQuick.Window
import Zelvo.Ui

// One side of a transfer: a window that shows the active transfer sheet while
// its store holds a transfer, as the main view does, and notes each status
// the sheet showed (a status is noted again only after another one).
Window {
    id: host

    required property var store
    property var seen: []
    readonly property var sheet: loader.item
    readonly property bool hasTransfer: store.activeTransfer !== null && store.activeTransfer !== undefined

    width: 940
    height: 640
    visible: true
    color: Look.detailBackground

    function note(status) {
        if (seen.length === 0 || seen[seen.length - 1] !== status)
            seen = seen.concat([status]);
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
