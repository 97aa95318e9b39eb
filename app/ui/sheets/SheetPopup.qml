import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// The frame every sheet shares: a modal popup of fixed width over the window,
// its height following the content, the sheet background, Escape and Return
// bound to the sheet's dismissing and main actions, and, for the window's own
// sheets, a drop target that tells what is dropped on it.
Popup {
    id: frame

    // The width of the sheet in points; the content is inset 22 on every side.
    property real sheetWidth: 460
    property real rowSpacing: 16
    // Functions run by Escape and Return (null: the key does nothing). Each
    // sheet checks its own conditions (a disabled button does nothing).
    property var escapeAction: null
    property var returnAction: null
    // Whether the sheet takes drops (the window's own sheets, like the window).
    property bool acceptsDrops: false
    default property alias rows: column.data

    // The window's own sheets ask their host to close them through this.
    signal dismissed()
    // A drag of files or text over the sheet starts or ends.
    signal dropTargeted(bool targeted)
    // Something was dropped on the sheet: file URLs, or the text when there
    // are none. The handler sets `dropTaken` when it took the drop.
    signal dropped(var urls, var texts)
    property bool dropTaken: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: sheetWidth
    padding: 22
    modal: true
    dim: true
    focus: true
    // Unclipped, so that the shadow stays whole; a sheet whose height moves
    // clips while it does.
    clip: false
    // Escape and clicks outside are the sheet's own business: an incoming
    // request must be declined, never just dropped.
    closePolicy: Popup.NoAutoClose

    Component.onCompleted: open()

    // The window behind a sheet steps back.
    Overlay.modal: Rectangle {
        color: Look.black(Look.dark ? 0.42 : 0.2)
    }

    // The sheet's own window: rounded, lifted off the page by a shadow and a
    // hairline, the sheet background inside.
    background: Item {
        SoftShadow {
            shapeRadius: 12
            blur: 22
            offsetY: 8
            color: Look.black(Look.dark ? 0.55 : 0.2)
        }
        SheetBackground {
            cornerRadius: 12
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: Look.dark ? Look.white(0.12) : Look.black(0.08)
        }
    }

    // The popup's single child: it takes the popup's content area, and the
    // popup takes its implicit size.
    FocusScope {
        id: scope
        anchors.fill: parent
        focus: true
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape && frame.escapeAction) {
                frame.escapeAction();
                event.accepted = true;
            } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                       && frame.returnAction) {
                frame.returnAction();
                event.accepted = true;
            }
        }

        ColumnLayout {
            id: column
            width: parent.width
            spacing: frame.rowSpacing
        }

        DropArea {
            anchors.fill: parent
            enabled: frame.acceptsDrops
            keys: ["text/uri-list", "text/plain"]
            onEntered: frame.dropTargeted(true)
            onExited: frame.dropTargeted(false)
            onDropped: (drop) => {
                frame.dropTargeted(false);
                frame.dropTaken = false;
                frame.dropped(drop.hasUrls ? drop.urls : [],
                              drop.hasText && !drop.hasUrls ? [drop.text] : []);
                if (frame.dropTaken)
                    drop.accept();
            }
        }
    }
}
