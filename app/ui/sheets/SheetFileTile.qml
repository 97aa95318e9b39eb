import QtQuick
import Zelvo.Ui

// The 34-point tile that stands for a file in the sheets' lists: an emerald
// wash with the symbol of the file's type.
Rectangle {
    id: tile

    property string fileType

    implicitWidth: 34
    implicitHeight: 34
    radius: Look.radius.field
    color: Look.alpha(Look.emerald, Look.dark ? 0.2 : 0.11)

    SymbolIcon {
        anchors.centerIn: parent
        name: IconMapping.fileSymbol(tile.fileType)
        size: 15
        color: Look.dark ? Look.emeraldSoftDark : Look.emerald
    }
}
