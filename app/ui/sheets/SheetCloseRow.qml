import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// The foot of a sheet whose only way out is Close, at the trailing edge.
RowLayout {
    id: foot

    property string text
    // The picker's Close is a secondary capsule, the others' a primary one.
    property bool secondary: false
    signal clicked()

    Layout.fillWidth: true

    Item { Layout.fillWidth: true }
    PrimaryCapsuleButton {
        objectName: foot.secondary ? "" : "closeButton"
        visible: !foot.secondary
        text: foot.text
        onClicked: foot.clicked()
    }
    SecondaryCapsuleButton {
        objectName: foot.secondary ? "closeButton" : ""
        visible: foot.secondary
        text: foot.text
        onClicked: foot.clicked()
    }
}
