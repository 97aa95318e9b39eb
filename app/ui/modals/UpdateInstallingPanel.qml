import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// The installer at work; it cannot be stopped half way.
UpdatePanel {
    id: panel
    objectName: "installingPanel"
    forPhase: UpdateManager.Installing
    Layout.topMargin: 8
    Layout.bottomMargin: 8

    UpdateIconTile {
        gradient: Look.emeraldGradient
        UpdateSpinner {
            anchors.centerIn: parent
            scale: 1.1
            color: Look.white(1)
        }
    }
    UpdateTextBlock {
        UpdateTitle { text: panel.title }
        UpdateBody {
            text: "Replacing Zelvo with the newest version and restarting."
        }
    }
}
