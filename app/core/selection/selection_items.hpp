#pragma once
// Send items the selection makes itself: a typed or dropped text; and which
// picked or dropped URLs name files.

#include "model/models.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace zelvo::transfer {

// Names longer than this many user-perceived characters are shortened.
inline constexpr int textNameLength = 42;

// The text with leading and trailing white space and line breaks removed.
QString trimmedText(const QString& text);

// A send item for a text; nullopt when nothing is left after trimming.
std::optional<SelectedSendItem> textItem(const QString& text);

// The URLs that name local files, in their order; web links and other data
// are not files.
QList<QUrl> localFileUrls(const QList<QUrl>& urls);

// The first `count` user-perceived characters, and whether text was left.
QString leadingCharacters(const QString& text, int count, bool* truncated = nullptr);

}  // namespace zelvo::transfer
