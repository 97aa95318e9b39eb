import QtQuick

// A text a person reads, carried in the accessibility tree as what it says.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
