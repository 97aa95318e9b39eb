/*
 * Turns a text into a send item with a shortened display name, and picks the local files from a
 * mixed URL list.
 */
#include "selection/selection_items.hpp"

#include <QTextBoundaryFinder>
#include <QUuid>

namespace zelvo::transfer {

QString trimmedText(const QString& text) { return text.trimmed(); }

QList<QUrl> localFileUrls(const QList<QUrl>& urls) {
  QList<QUrl> files;
  for (const QUrl& url : urls) {
    if (url.isValid() && url.isLocalFile()) files.append(url);
  }
  return files;
}

QString leadingCharacters(const QString& text, int count, bool* truncated) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int characters = 0;
  qsizetype end = 0;
  // Boundaries are UTF-16 offsets, so cutting at one never splits an emoji or a combining
  // sequence. At the end of the text toNextBoundary() gives -1, which leaves `end` at the full
  // length of a short text.
  while (characters < count) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) break;
    end = next;
    ++characters;
  }
  if (truncated) *truncated = end < text.size();
  return text.left(end);
}

std::optional<SelectedSendItem> textItem(const QString& text) {
  const QString trimmed = trimmedText(text);
  if (trimmed.isEmpty()) return std::nullopt;
  bool truncated = false;
  const QString head = leadingCharacters(trimmed, textNameLength, &truncated);
  SelectedSendItem item;
  item.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  // A text of 50 characters gets a name of 42 plus the ellipsis.
  item.fileName = truncated ? head + QChar(0x2026) : trimmed;
  // Counts UTF-8 bytes, not characters: "é" gives 2.
  item.size = trimmed.toUtf8().size();
  item.fileType = QStringLiteral("text");
  item.mimeType = QStringLiteral("text/plain");
  item.textContent = trimmed;
  item.isTemporaryCopy = false;
  return item;
}

}  // namespace zelvo::transfer
