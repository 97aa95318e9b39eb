import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// The thin separator between two settings rows.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Look.dark ? Look.white(0.1) : Look.black(0.08)
    Accessible.ignored: true
}
