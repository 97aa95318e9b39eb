import QtQml

// Animation durations in milliseconds.
QtObject {
    // Switches and other small controls.
    readonly property int quick: 150
    // A modal's panel replacing another.
    readonly property int panelSwap: 200
    // The About modal's backdrop, panel and pop.
    readonly property int backdropFade: 220
    readonly property int modalIn: 260
    readonly property int modalPop: 300
    // The update modal's fade and scale, a sheet's change of height.
    readonly property int modal: 280
    // One turn of a spinner; one sweep of an unknown progress.
    readonly property int spinnerTurn: 1000
    readonly property int progressSweep: 1200
}
