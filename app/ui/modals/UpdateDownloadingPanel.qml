import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// The release coming in, with its progress; the download can be cancelled.
UpdatePanel {
    id: panel
    objectName: "downloadingPanel"
    forPhase: UpdateManager.Downloading

    UpdateIconTile {
        gradient: Look.emeraldGradient
        UpdateTileSymbol { name: "arrow.down.circle.fill"; size: 28 }
    }
    UpdateTextBlock {
        UpdateTitle { text: panel.title }
        Text {
            objectName: "progressLine"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: panel.updateManager.receivedBytes + " of " + panel.updateManager.totalBytes
                  + " (" + Math.trunc(panel.updateManager.progress * 100) + "%)"
            textFormat: Text.PlainText
            font.pixelSize: Look.type.footnote
            font.weight: Font.Medium
            color: panel.greenText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    SheetProgressBar {
        objectName: "progressBar"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        value: panel.updateManager.progress
        color: panel.greenText
        name: Math.trunc(panel.updateManager.progress * 100) + "%"
    }
    UpdateCentredRow {
        Layout.topMargin: 2
        UpdateSmallLink {
            objectName: "cancelDownloadLink"
            text: "Cancel Download"
            onClicked: panel.updateManager.cancelDownload()
        }
    }
}
