import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// While the manager asks the update server for its newest release.
UpdatePanel {
    id: panel
    objectName: "checkingPanel"
    forPhase: UpdateManager.Checking
    spacing: Look.space.group
    Layout.topMargin: 8
    Layout.bottomMargin: 8

    UpdateIconTile {
        color: Look.alpha(Look.emerald, panel.dark ? 0.22 : 0.12)
        UpdateSpinner {
            anchors.centerIn: parent
            scale: 1.05
            color: panel.dark ? Look.white(0.8) : Look.black(0.55)
        }
    }
    UpdateTextBlock {
        UpdateTitle {
            text: panel.title
            font.pixelSize: Look.type.title3  // 17.5 points, whole pixels only
        }
        UpdateBody { text: "Connecting to update server..." }
    }
}
