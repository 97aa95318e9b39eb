import QtQuick

// A brightness change of a rounded shape: a white veil lightens, a black one
// darkens; nothing is drawn at 0.
Rectangle {
    property real amount: 0

    anchors.fill: parent
    visible: amount !== 0
    color: amount > 0 ? Qt.rgba(1, 1, 1, amount) : Qt.rgba(0, 0, 0, -amount)
}
