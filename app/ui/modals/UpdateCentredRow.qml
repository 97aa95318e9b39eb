import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// A row of items in the middle of the panel.
Item {
    default property alias items: row.data
    property alias spacing: row.spacing

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 0
    }
}
