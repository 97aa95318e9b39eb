pragma Singleton
import QtQuick
import Zelvo.Ui

// The global look: colour scheme, glass switch, motion and the palette. The
// main view binds `dark` to the store's resolved colour scheme and
// `useLiquidGlass` / `animations` to its settings, and the window tells whether
// it is on screen; every component reads them here, so a change redraws every
// surface in its other look at once.
QtObject {
    id: look

    property bool dark: false
    // On: the material look (translucent fills, hairlines, blur of what lies
    // behind inside the window). Off: the plain look (solid fills, borders,
    // shadows).
    property bool useLiquidGlass: true
    property bool animations: true
    // The desktop's own wish for less motion; false when it does not say.
    property bool reduceMotion: DesktopMotion.reduceMotion
    readonly property bool motion: animations && !reduceMotion
    // The window is on screen (the window sets it; see WindowPresence). A
    // hidden or minimised window draws nothing, so nothing of it loops.
    property bool windowShown: true
    // Looping animations (sweeps, spinners) run only while this holds and
    // their own item is visible: a frame drawn where nothing is seen is wasted.
    readonly property bool loopsRun: motion && windowShown

    // Item whose pixels lie behind the window's content (set by the main view).
    // Material surfaces blur the part of it they cover; null draws no blur.
    property Item backdropItem: null
    // The backdrop's even tone: what a surface shows of it where the window
    // draws without shader effects (no blur to take it from the picture).
    property color backdropTone: "transparent"

    // Type sizes, spacing, corner radii and durations by role (LookType,
    // LookSpace, LookRadius, LookDuration): views name a role, never a number.
    readonly property LookType type: LookType {}
    readonly property LookSpace space: LookSpace {}
    readonly property LookRadius radius: LookRadius {}
    readonly property LookDuration duration: LookDuration {}

    // Palette.
    readonly property color emerald: rgb(24, 178, 84)
    readonly property color emeraldDeep: rgb(20, 150, 70)
    readonly property color emeraldSoftDark: rgb(34, 197, 94)
    // A gradient whose two stops are both emerald: it renders flat.
    readonly property Gradient emeraldGradient: Gradient {
        GradientStop { position: 0; color: look.emerald }
        GradientStop { position: 1; color: look.emerald }
    }
    // Icons and success marks; text on tinted pills; tinted grounds.
    readonly property color accent: dark ? emeraldSoftDark : emerald
    readonly property color accentText: dark ? emeraldSoftDark : emeraldDeep
    readonly property color accentGround: alpha(emerald, dark ? 0.2 : 0.12)
    // Behind the window's content and sheets when the glass switch is off.
    readonly property color detailBackground: dark ? windowPlainDark : windowLight
    // The base fill of plain surfaces.
    readonly property color plainBase: dark ? rgb(48, 48, 48) : "white"
    readonly property color primaryText: dark ? white(0.88) : black(0.85)
    readonly property color secondaryText: dark ? white(0.55) : black(0.5)
    readonly property color red: dark ? rgb(255, 69, 58) : rgb(255, 59, 48)
    readonly property color amber: rgb(255, 149, 0)
    readonly property color orange: dark ? rgb(255, 159, 10) : amber
    // The star of a favourite device.
    readonly property color favorite: rgb(255, 204, 0)
    // The support (donate) accent, and its base for tints.
    readonly property color rose: Qt.rgba(0.957, 0.165, 0.306, 1)
    readonly property color support: dark ? Qt.rgba(1.0, 0.42, 0.533, 1) : rose
    // Text of an unselected navigation item in the light plain look.
    readonly property color emeraldInk: rgb(15, 110, 53)
    // The window's own colours in each scheme: the window picks them by the
    // scheme it hands to the look, so they do not follow `dark` here. Behind
    // the glass surfaces, behind the plain look, and the platform palette of
    // the controls the look does not draw itself (menu bar, menus).
    readonly property color windowGlassDark: rgb(30, 30, 32)
    readonly property color windowPlainDark: rgb(36, 36, 38)
    readonly property color windowLight: rgb(249, 250, 252)
    readonly property color controlBaseDark: rgb(44, 44, 46)
    readonly property color controlMidDark: rgb(72, 72, 76)
    readonly property color controlMidLight: rgb(200, 200, 204)
    readonly property color clear: "transparent"

    // The symbol font (see IconMapping for the names).
    readonly property string symbolFont: symbolFontLoader.name
    readonly property FontLoader symbolFontLoader: FontLoader {
        source: "qrc:/Zelvo/Ui/fonts/MaterialIcons-Regular.ttf"
    }

    function rgb(r, g, b) {
        return Qt.rgba(r / 255, g / 255, b / 255, 1);
    }
    function white(a) {
        return Qt.rgba(1, 1, 1, a);
    }
    function black(a) {
        return Qt.rgba(0, 0, 0, a);
    }
    // The colour made `a` times as opaque as it is.
    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, c.a * a);
    }
}
