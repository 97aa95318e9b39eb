import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// The frame every sheet shares: a modal popup of fixed width over the window,
// its height following the content, the sheet background, Escape and Return
// told to the sheet (its dismissing and main actions), and, for the window's
// own sheets, a drop target that hands what is dropped to the store as a drop
// on the window would.
//
// A sheet never reaches past the window: when its rows need more height than
// the window has, they scroll inside the sheet while the footer (the sheet's
// buttons) stays in sight.
Popup {
    id: frame

    // The application state, which also takes what is dropped on the sheet.
    required property ZelvoStore store
    // The sheet's title: what assistive tools call the dialog.
    property string title
    // The width of the sheet in points; the content is inset 22 on every side.
    property real sheetWidth: 460
    property real rowSpacing: 16
    // Whether Escape and Return reach the sheet (escapePressed, returnPressed),
    // wherever the focus is inside it; a key the sheet does not take does
    // nothing. Each sheet checks its own conditions (a disabled button does
    // nothing).
    property bool escapeEnabled: false
    property bool returnEnabled: false
    // Whether the sheet takes drops (the window's own sheets, like the window).
    property bool acceptsDrops: false
    default property alias rows: column.data
    // The row that stays at the bottom, out of the scrolling (the buttons).
    property alias footer: footerColumn.data
    // The height the sheet would take with room enough; a sheet that animates
    // its height sets it.
    property real naturalHeight: implicitHeight
    // Space kept between the sheet and the window's edges.
    readonly property real windowMargin: 12
    readonly property real maximumHeight: parent ? Math.max(0, parent.height - 2 * windowMargin) : naturalHeight
    // Whether the rows scroll because the window is too low for them.
    readonly property bool scrolls: body.contentHeight > body.height + 0.5

    // The window's own sheets ask their host to close them through this.
    signal dismissed()
    signal escapePressed()
    signal returnPressed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: sheetWidth
    height: Math.min(naturalHeight, maximumHeight)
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

    Component.onCompleted: {
        // The popup's own item would be a second dialog, without a name,
        // around the one named by the title (the scope below): it leaves the
        // tree, its children stay.
        frame.background.parent.Accessible.ignored = true;
        open();
    }

    // The window behind a sheet steps back.
    Overlay.modal: Rectangle {
        color: Look.black(Look.dark ? 0.42 : 0.2)
    }

    // The sheet's own window: rounded, lifted off the page by a shadow and a
    // hairline, the sheet background inside.
    background: Item {
        SoftShadow {
            shapeRadius: Look.radius.sheet
            blur: 22
            offsetY: 8
            color: Look.black(Look.dark ? 0.55 : 0.2)
        }
        SheetBackground {
            cornerRadius: Look.radius.sheet
        }
        Rectangle {
            anchors.fill: parent
            radius: Look.radius.sheet
            color: Look.clear
            border.width: 1
            border.color: Look.dark ? Look.white(0.12) : Look.black(0.08)
        }
    }

    // The popup's single child: it takes the popup's content area, and the
    // popup takes its implicit size. It is the dialog assistive tools see.
    FocusScope {
        id: scope
        anchors.fill: parent
        focus: true
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight + footerArea.height

        Accessible.role: Accessible.Dialog
        Accessible.name: frame.title

        // Keys that the focused control leaves alone (buttons take Space
        // only; text fields take Return themselves where it means something)
        // come here, whichever control has the focus.
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape && frame.escapeEnabled) {
                event.accepted = true;
                frame.escapePressed();
            } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                       && frame.returnEnabled) {
                event.accepted = true;
                frame.returnPressed();
            }
        }

        Flickable {
            id: body
            objectName: "sheetBody"
            width: parent.width
            height: parent.height - footerArea.height
            contentWidth: width
            contentHeight: column.implicitHeight
            interactive: frame.scrolls
            clip: frame.scrolls
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick

            ScrollBar.vertical: ScrollBar {
                policy: frame.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            ColumnLayout {
                id: column
                width: body.width - (frame.scrolls ? 12 : 0)
                spacing: frame.rowSpacing
            }
        }

        Item {
            id: footerArea
            anchors.bottom: parent.bottom
            width: parent.width
            height: footerColumn.children.length > 0 ? footerColumn.implicitHeight + frame.rowSpacing : 0

            ColumnLayout {
                id: footerColumn
                anchors.bottom: parent.bottom
                width: parent.width
            }
        }

        // A drop on the sheet is a drop on the window: what the drag
        // carries, its URLs and its plain text ("" for none), goes to the
        // store exactly as the window hands it over.
        DropArea {
            anchors.fill: parent
            enabled: frame.acceptsDrops
            keys: ["text/uri-list", "text/plain"]
            onEntered: frame.store.window.setDropTargeted(true)
            onExited: frame.store.window.setDropTargeted(false)
            onDropped: (drop) => {
                frame.store.window.setDropTargeted(false);
                if (frame.store.selection.handleDroppedData(drop.hasUrls ? drop.urls : [],
                                                            drop.hasText ? drop.text : ""))
                    drop.accept();
            }
        }
    }
}
