import QtQuick
import Zelvo.Ui

// The symbol on an icon tile, in its middle.
SymbolIcon {
    anchors.centerIn: parent
    font.bold: true
    color: Look.white(1)
}
