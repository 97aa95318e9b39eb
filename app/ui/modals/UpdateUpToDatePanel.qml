import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// The installed version is the newest.
UpdatePanel {
    id: panel
    mainAction: doneButton
    objectName: "upToDatePanel"
    forPhase: UpdateManager.UpToDate

    UpdateIconTile {
        gradient: Look.emeraldGradient
        UpdateTileSymbol { name: "checkmark"; size: 26 }
    }
    UpdateTextBlock {
        UpdateTitle { text: panel.title }
        UpdateCentredRow {
            spacing: Look.space.label
            UpdateChip {
                objectName: "versionChip"
                text: "Version " + panel.updateManager.currentVersion
                weight: Font.DemiBold
                textColor: panel.deepGreen
                sidePadding: 9
                tint: panel.emeraldTint
            }
            UpdateChip {
                text: "Latest Release"
                weight: Font.DemiBold
                textColor: Look.secondaryText
                sidePadding: 9
            }
        }
        UpdateBody {
            objectName: "upToDateLine"
            Layout.topMargin: 4
            text: "Zelvo " + panel.updateManager.currentVersion
                  + " is currently the newest version available."
        }
    }
    PrimaryCapsuleButton {
        id: doneButton
        objectName: "doneButton"
        Layout.topMargin: 4
        fullWidth: true
        text: "Done"
        Accessible.onPressAction: clicked()
        onClicked: panel.updateManager.dismiss()
    }
}
