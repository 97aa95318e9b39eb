import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// A newer release: update in place, download it in the browser, skip it or
// leave it for now.
UpdatePanel {
    id: panel
    // A build without an update key offers the browser download from the
    // start instead of a download it would refuse to install.
    readonly property bool installsItself: updateManager.canInstallUpdates
    mainAction: installsItself ? updateButton : browserButton
    objectName: "availablePanel"
    forPhase: UpdateManager.Available

    UpdateIconTile {
        gradient: Look.emeraldGradient
        UpdateTileSymbol { name: "arrow.down.circle.fill"; size: 30 }
    }
    UpdateTextBlock {
        UpdateTitle { text: panel.title }
        UpdateCentredRow {
            spacing: Look.space.label
            Text {
                objectName: "fromVersion"
                text: "v" + panel.updateManager.currentVersion
                textFormat: Text.PlainText
                font.pixelSize: Look.type.caption
                font.weight: Font.Medium
                color: Look.secondaryText
                Accessible.role: Accessible.StaticText
                Accessible.name: "Installed version " + text
            }
            SymbolIcon {
                name: "arrow.right"
                size: 10
                font.bold: true
                color: Look.secondaryText
            }
            UpdateChip {
                objectName: "toVersion"
                text: "v" + panel.updateManager.updateVersion
                weight: Font.Bold
                textColor: panel.deepGreen
                sidePadding: 8
                tint: panel.emeraldTint
                Accessible.name: "New version " + text
            }
        }
        UpdateBody {
            objectName: "availableLine"
            Layout.topMargin: 4
            text: "Zelvo " + panel.updateManager.updateVersion
                  + " is ready to install with performance improvements and updates."
        }
        UpdateBody {
            objectName: "browserOnlyLine"
            visible: !panel.installsItself
            text: "This build installs updates by browser download only."
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: Look.space.controls

        PrimaryCapsuleButton {
            id: updateButton
            objectName: "updateButton"
            visible: panel.installsItself
            fullWidth: true
            text: "Update Automatically"
            contentItem: UpdateSymbolLabel {
                text: updateButton.text
                symbol: "arrow.down.circle.fill"
            }
            Accessible.onPressAction: clicked()
            onClicked: panel.updateManager.startAutoUpdate()
        }
        PrimaryCapsuleButton {
            id: browserButton
            objectName: "browserButton"
            visible: !panel.installsItself
            fullWidth: true
            text: "Download via Browser"
            contentItem: UpdateSymbolLabel {
                text: browserButton.text
                symbol: "safari"
            }
            Accessible.onPressAction: clicked()
            onClicked: panel.updateManager.downloadInBrowser()
        }
        UpdateCentredRow {
            Layout.topMargin: 2
            spacing: Look.space.group

            UpdateSmallLink {
                objectName: "browserLink"
                visible: panel.installsItself
                text: "Download via Browser"
                textColor: panel.greenText
                onClicked: panel.updateManager.downloadInBrowser()
            }
            UpdateDot { visible: panel.installsItself }
            UpdateSmallLink {
                objectName: "skipLink"
                text: "Skip"
                onClicked: panel.updateManager.skipVersion(panel.updateManager.updateVersion)
            }
            UpdateDot {}
            UpdateSmallLink {
                objectName: "cancelLink"
                text: "Cancel"
                onClicked: panel.updateManager.dismiss()
            }
        }
    }
}
