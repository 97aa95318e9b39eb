import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// The update failed: another attempt, or the reason to give up.
// When this installation (not the release) stood in the
// way, the browser download is the way forward and takes
// the place of another attempt.
UpdatePanel {
    id: panel
    mainAction: updateManager.canDownloadInBrowser ? failedBrowserButton : dismissButton
    objectName: "failedPanel"
    forPhase: UpdateManager.Failed

    UpdateIconTile {
        color: Look.orange
        UpdateTileSymbol { name: "exclamationmark.triangle.fill"; size: 26 }
    }
    UpdateTextBlock {
        UpdateTitle { text: panel.title }
        UpdateBody {
            objectName: "failureMessage"
            Layout.topMargin: 4
            textFormat: Text.PlainText
            text: panel.updateManager.message
        }
    }
    RowLayout {
        visible: !panel.updateManager.canDownloadInBrowser
        Layout.fillWidth: true
        Layout.topMargin: 4
        spacing: Look.space.controls

        SecondaryCapsuleButton {
            objectName: "tryAgainButton"
            fullWidth: true
            text: "Try Again"
            Accessible.onPressAction: clicked()
            onClicked: panel.updateManager.checkForUpdates(true)
        }
        PrimaryCapsuleButton {
            id: dismissButton
            objectName: "dismissButton"
            fullWidth: true
            text: "Dismiss"
            Accessible.onPressAction: clicked()
            onClicked: panel.updateManager.dismiss()
        }
    }
    ColumnLayout {
        visible: panel.updateManager.canDownloadInBrowser
        Layout.fillWidth: true
        Layout.topMargin: 4
        spacing: Look.space.controls

        PrimaryCapsuleButton {
            id: failedBrowserButton
            objectName: "failedBrowserButton"
            fullWidth: true
            text: "Download via Browser"
            contentItem: UpdateSymbolLabel {
                text: failedBrowserButton.text
                symbol: "safari"
            }
            Accessible.onPressAction: clicked()
            onClicked: panel.updateManager.downloadInBrowser()
        }
        UpdateCentredRow {
            Layout.topMargin: 2
            UpdateSmallLink {
                objectName: "failedDismissLink"
                text: "Dismiss"
                onClicked: panel.updateManager.dismiss()
            }
        }
    }
}
