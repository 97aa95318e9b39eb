import QtQuick
import Zelvo.Ui

// A sheet over the store as the views not yet ported hold it (an untyped
// store): drops on the window's own sheets go to it like drops on the window.
// Sheets on the typed store use SheetPopup directly.
SheetPopup {
    id: frame

    required property var store

    onDropTargeted: (targeted) => { frame.store.isDropTargeted = targeted; }
    onDropped: (urls, texts) => { frame.dropTaken = frame.store.handleDrop(urls, texts); }
}
