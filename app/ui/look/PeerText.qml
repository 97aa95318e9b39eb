import QtQuick

// A text that comes from a peer, a browser or a file: a name, an alias, a
// device model, an error a peer wrote. Always plain text, never read as
// markup, so a name holding tags shows its tags and fetches nothing. In the
// accessibility tree as what it says.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
