import QtQml

// Corner radii by the kind of shape they round (continuous corners are drawn
// as circular ones).
QtObject {
    readonly property real link: 4
    readonly property real checkBox: 4.5
    readonly property real appIcon: 8
    readonly property real statusTile: 9
    // Text fields and the small buttons inside rows.
    readonly property real field: 10
    readonly property real badge: 11
    // Sheets, header badges, the drop highlight, the sidebar's share pill.
    readonly property real sheet: 12
    readonly property real badgeLarge: 13
    // File and list rows, tiles.
    readonly property real row: 14
    // Grouped rows, input panels, the update modal's icon tile.
    readonly property real group: 16
    // Device cards, the receive history list, page buttons at most.
    readonly property real panel: 18
    readonly property real card: 20
    readonly property real modal: 22
    // The modal's hairline, half a point inside its edge.
    readonly property real modalHairline: 21.5
}
