import QtQml

// Spacing between the items of rows and columns, by what they separate.
QtObject {
    // A name and the line under it.
    readonly property real lines: 2
    // The lines of a compact block (a device's name and model).
    readonly property real stack: 3
    // A heading and its text.
    readonly property real text: 4
    // A small symbol and its word.
    readonly property real glyph: 5
    // A symbol and its label; chips in a row.
    readonly property real label: 6
    // The symbol and text of a chip or a pill.
    readonly property real chip: 7
    // The items of a row.
    readonly property real items: 8
    // Controls, tiles, the parts of a row.
    readonly property real controls: 10
    // The sidebar's entries, an application's icon and name.
    readonly property real entries: 11
    // Groups inside a card.
    readonly property real group: 12
    // A device card's badge and its text.
    readonly property real badge: 13
    // The rows of a card, the parts of a modal's panel.
    readonly property real section: 14
    // The rows of a card's content.
    readonly property real rows: 16
    // The sections of a page.
    readonly property real page: 18
}
