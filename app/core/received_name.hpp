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
// from both ends; nothing left gives "file"; ":", control characters (NUL
// among them) and the characters that turn the direction of text around or
// separate lines become "_". What is stored then shows as what it is. A part
// that starts like a file under way (kPartialPrefix, in any letter case)
// starts with "_" instead of its dot.
QString cleanPart(const QString& part);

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
