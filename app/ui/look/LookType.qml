import QtQml

// Font sizes in whole pixels (Qt Quick's pixel sizes are whole); sizes given
// in half points are rounded to the pixel the view has always drawn.
QtObject {
    // Captions, chips, small links, secondary lines of rows (11.5 to 12.5).
    readonly property int caption: 12
    // Body lines of modals and pages, capsule labels (12.5 to 13).
    readonly property int footnote: 13
    // Names in rows, row labels, field text (13.5 to 14).
    readonly property int body: 14
    // The sidebar's navigation titles.
    readonly property int callout: 15
    // Card titles (15.5 to 16).
    readonly property int headline: 16
    // Sheet titles, setting card headings, the update modal's first title.
    readonly property int title3: 17
    // Modal and section titles (17.5 to 18).
    readonly property int title2: 18
    readonly property int title: 20
    // The About modal's product name.
    readonly property int largeTitle: 22
    // The Receive page's device name.
    readonly property int display: 24
}
