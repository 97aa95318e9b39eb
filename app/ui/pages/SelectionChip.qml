import QtQuick
import Zelvo.Ui

// One selected item on the send page: its type symbol, its name and a remove
// button, on a tinted capsule.
Item {
    id: chip

    property string name
    // The symbol of the item's file type (IconMapping.fileSymbol).
    property string symbol
    // The word on the remove button for assistive tools (strings.clear).
    property string removeLabel
    signal remove()

    objectName: "chip"
    implicitWidth: row.implicitWidth + 22
    implicitHeight: row.implicitHeight + 12
    width: implicitWidth
    height: implicitHeight
    Accessible.role: Accessible.ListItem
    Accessible.name: name

    MirrorGlass {
        anchors.fill: parent
        tint: Look.alpha(Look.emerald, Look.dark ? 0.22 : 0.12)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: Look.space.chip

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: chip.symbol
            size: 12.5
            color: Look.dark ? Look.emeraldSoftDark : Look.emeraldDeep
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 170)
            text: chip.name
            textFormat: Text.PlainText
            font.pixelSize: Look.type.footnote // 12.5, rounded
            font.weight: Font.Medium
            color: Look.primaryText
            maximumLineCount: 1
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        TactileButton {
            objectName: "removeButton"
            anchors.verticalCenter: parent.verticalCenter
            cornerRadius: Look.radius.field
            baseFill: Look.clear
            // Named by what it removes.
            text: chip.removeLabel + " " + chip.name
            contentItem: SymbolIcon {
                name: "xmark.circle.fill"
                size: 13
                color: Look.secondaryText
            }
            onClicked: chip.remove()
        }
    }
}
