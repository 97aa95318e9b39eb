import QtQuick
import QtQuick.Templates as T
import Zelvo.Ui

// A list row: like a card, lighter, with the hairline kept inside the row.
T.Pane {
    id: row
    property real cornerRadius: 10
    readonly property bool glass: Look.useLiquidGlass
    readonly property bool dark: Look.dark

    padding: 10
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    background: Item {
        SoftShadow {
            visible: !row.glass
            shapeRadius: row.cornerRadius
            blur: 3
            offsetY: 1
            color: Look.black(row.dark ? 0.26 : 0.055)
        }
        Rectangle {
            anchors.fill: parent
            radius: row.cornerRadius
            color: row.glass ? Look.white(row.dark ? 0.06 : 0.92) : Look.plainBase
            // The row clips its stroke: only the inner half of the glass line shows.
            border.width: row.glass ? 0.425 : 1
            border.color: row.glass ? (row.dark ? Look.white(0.09) : "white") : (row.dark ? Look.white(0.24) : "white")
        }
    }
}
