// How a name a sender gave becomes the names of folders and a file here. The
// one place of these rules: the save path (file_helper_paths.cpp) builds on
// them, and the engine writes exactly where that path says.
#pragma once

#include <QString>
#include <QStringList>

namespace zelvo::received_name {

// The name a part gets when nothing of it is left.
inline constexpr char16_t kFallbackName[] = u"file";

// The parts of a sent name: split at "/", empty parts and parts that are "."
// or ".." once trimmed dropped, each left part cleaned (cleanPart); a name
// that leaves no part gives the one part "file". All but the last become
// folders.
QStringList parts(const QString& sentName);

// The start of the names the engine gives files while they are received.
inline constexpr char kPartialPrefix[] = ".zelvo-receiving-";

// One part made fit to be a name here: white space and line breaks trimmed
// from both ends; nothing left gives "file"; ":" and hidden characters
// (isHidden) become "_". What is stored then shows as what it is. A part that
// starts like a file under way (kPartialPrefix, in any letter case) starts
// with "_" instead of its dot.
QString cleanPart(const QString& part);

// Characters that do not show as what they are, or make the text around them
// show as something it is not: control characters (NUL, line breaks, DEL,
// C1), the marks, embeddings and isolates of bidirectional text, the line and
// paragraph separators, and the characters that show nothing: zero-width
// space, soft hyphen, word joiner and the invisible operators (U+2060 to
// U+2064), the byte order mark and the Hangul fillers. The joiners (ZWJ,
// ZWNJ) are not among them: emoji and several scripts need them.
bool isHidden(QChar c);

// A name a peer gave (its alias, its device model, a file's name) as this
// device shows and keeps it: every hidden character becomes "_", as in the
// names of the files it stores, so that what is shown is what is there and
// two names that look the same are the same.
QString shown(const QString& name);

// A file's name a peer gave, shown as its file is stored: what cleanPart
// replaces in a name (hidden characters and ":") is replaced the same way.
QString shownFileName(const QString& name);

// Base name and extension: the text after the last dot, except for a leading
// dot (a hidden name) or a trailing one.
std::pair<QString, QString> splitExtension(const QString& name);

// `name` with `suffix` (" (1)" ... or nothing) placed before its extension
// (`withExtension`; a folder's name has none), shortened where needed so
// that its file-system encoding takes at most `maxBytes` bytes: the base
// name loses whole characters (never half of one, nor a letter's combining
// marks) from its end, and the extension and the suffix stay. An extension
// longer than a quarter of `maxBytes` is no extension worth keeping and is
// shortened with the rest.
QString fitted(const QString& name, const QString& suffix, int maxBytes, bool withExtension);

}  // namespace zelvo::received_name
