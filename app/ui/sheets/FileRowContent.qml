import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// What a file's row in a sheet shows: the tile of the file's type (or, where
// a check box leads the row, its bare symbol), the name as it came (one line,
// elided in the middle so that both ends stay), and a detail line under it:
// the size, or what the row has to tell; an error a peer or the disk gave
// stands after it in red. The row around it decides what a click does.
RowLayout {
    id: content

    property string fileName
    property string fileType
    property string detail
    property string error
    property bool hasError: false
    property bool bareSymbol: false

    spacing: Look.space.controls

    SheetFileTile {
        visible: !content.bareSymbol
        fileType: content.fileType
    }
    SymbolIcon {
        visible: content.bareSymbol
        Layout.preferredWidth: 24
        name: IconMapping.fileSymbol(content.fileType)
        size: 16
        color: Look.dark ? Look.emeraldSoftDark : Look.emerald
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: Look.space.lines
        PeerText {
            Layout.fillWidth: true
            text: content.fileName
            font.pixelSize: Look.type.body
            font.weight: Font.DemiBold
            color: Look.primaryText
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Look.space.label
            PeerText {
                Layout.fillWidth: !content.hasError
                text: content.detail
                font.pixelSize: Look.type.caption
                color: Look.secondaryText
                elide: Text.ElideRight
            }
            PeerText {
                objectName: "errorText"
                Layout.fillWidth: true
                visible: content.hasError
                text: content.error
                font.pixelSize: Look.type.caption
                color: Look.red
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
