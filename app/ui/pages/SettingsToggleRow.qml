import QtQuick
import QtQuick.Layouts
import Zelvo.Ui

// A settings row that pairs a label with a switch. The switch shows `isOn`;
// flipping it fires `toggled` with the wanted value, and the owner writes the
// setting (which flows back into `isOn`).
RowLayout {
    id: row

    property bool isOn: false
    property string title
    property string subtitle
    property real subtitleSize: Look.type.caption
    readonly property alias toggle: toggle

    signal toggled(bool value)

    Layout.fillWidth: true
    spacing: Look.space.group

    SettingsRowLabel {
        title: row.title
        subtitle: row.subtitle
        subtitleSize: row.subtitleSize
        maximumWidth: row.width - toggle.width - 24
    }
    Item { Layout.fillWidth: true }
    SettingsSwitch {
        id: toggle
        objectName: "switch"
        checked: row.isOn
        Accessible.name: row.title
        onToggled: {
            const wanted = checked;
            // The setting, not the switch, holds the state.
            checked = Qt.binding(function () { return row.isOn; });
            row.toggled(wanted);
        }
    }
}
