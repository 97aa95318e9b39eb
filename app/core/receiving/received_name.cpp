/*
 * Makes names given by a peer fit to show and to store. The display functions and cleanPart share
 * one test for hidden characters, so a name on screen and the name on disk get the same
 * replacements. For storage, parts splits a sent path and cleans each piece, while fitted shortens
 * a single name to a byte limit. All functions work on copies and touch no files.
 */
#include "receiving/received_name.hpp"

#include <QFile>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace zelvo::received_name {

namespace {

bool isDotPart(const QString& part) {
  const QString trimmed = part.trimmed();
  return trimmed == QLatin1String(".") || trimmed == QLatin1String("..");
}

qsizetype encodedSize(const QString& text) { return QFile::encodeName(text).size(); }

// The longest start of `text` made of whole characters whose encoding takes
// at most `budget` bytes.
QString cutToBytes(const QString& text, qsizetype budget) {
  if (budget <= 0) return QString();
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  // `kept` is the end of the last whole character that fitted, and `used` the bytes up to there.
  // Sizes are counted in encoded bytes, since one character may take several.
  qsizetype kept = 0;
  qsizetype used = 0;
  qsizetype at = 0;
  while ((at = characters.toNextBoundary()) != -1) {
    const qsizetype size = encodedSize(text.mid(kept, at - kept));
    if (used + size > budget) break;
    used += size;
    kept = at;
  }
  return text.left(kept);
}

}  // namespace

bool isHidden(QChar c) {
  const char16_t u = c.unicode();
  return c.category() == QChar::Other_Control || u == 0x00AD || u == 0x061C || u == 0x115F ||
         u == 0x1160 || u == 0x200B || u == 0x200E || u == 0x200F || u == 0x2028 || u == 0x2029 ||
         (u >= 0x202A && u <= 0x202E) || (u >= 0x2060 && u <= 0x2064) ||
         (u >= 0x2066 && u <= 0x2069) || u == 0x3164 || u == 0xFEFF || u == 0xFFA0;
}

QString shown(const QString& name) {
  if (std::none_of(name.begin(), name.end(), isHidden)) return name;
  QString visible = name;
  for (QChar& c : visible) {
    if (isHidden(c)) c = QLatin1Char('_');
  }
  return visible;
}

QString shownFileName(const QString& name) {
  QString visible = shown(name);
  visible.replace(QLatin1Char(':'), QLatin1Char('_'));
  return visible;
}

QString cleanPart(const QString& part) {
  // Trimming comes before replacing, so line breaks at the ends vanish instead of turning into
  // "_": "\nphoto:1\n" gives "photo_1".
  QString cleaned = part.trimmed();
  if (cleaned.isEmpty()) return QString::fromUtf16(kFallbackName);
  for (QChar& c : cleaned) {
    if (c == QLatin1Char(':') || isHidden(c)) c = QLatin1Char('_');
  }
  // The engine's files under way carry this prefix, and the next start
  // removes such files it finds unlocked: a received file never does.
  if (cleaned.startsWith(QLatin1String(kPartialPrefix), Qt::CaseInsensitive)) {
    cleaned[0] = QLatin1Char('_');
  }
  return cleaned;
}

QStringList parts(const QString& sentName) {
  QStringList found = sentName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Dot parts go before cleaning, so "../a/./b.txt" gives "a" and "b.txt", and no part can climb
  // out of the folder.
  found.erase(std::remove_if(found.begin(), found.end(), isDotPart), found.end());
  if (found.isEmpty()) return {QString::fromUtf16(kFallbackName)};
  for (QString& part : found) part = cleanPart(part);
  return found;
}

std::pair<QString, QString> splitExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // "a.tar.gz" splits into "a.tar" and "gz"; ".profile" and "name." stay whole with an empty
  // extension.
  if (dot <= 0 || dot == name.size() - 1) return {name, QString()};
  return {name.left(dot), name.mid(dot + 1)};
}

QString fitted(const QString& name, const QString& suffix, int maxBytes, bool withExtension) {
  QString stem = name;
  QString tail;
  if (withExtension) {
    const auto [base, extension] = splitExtension(name);
    // The dot counts as part of the extension's share. With "annual report.pdf", suffix " (1)" and
    // 16 bytes, ".pdf" takes 4 of the 4 allowed, 8 are left for the base name, and the result is
    // "annual r (1).pdf".
    if (!extension.isEmpty() && encodedSize(extension) + 1 <= maxBytes / 4) {
      stem = base;
      tail = QLatin1Char('.') + extension;
    }
  }
  const qsizetype budget = maxBytes - encodedSize(suffix) - encodedSize(tail);
  if (encodedSize(stem) > budget) {
    // A cut may end in the white space between two words.
    stem = cutToBytes(stem, budget);
    while (!stem.isEmpty() && stem.back().isSpace()) stem.chop(1);
    if (stem.isEmpty()) stem = QString::fromUtf16(kFallbackName);
  }
  return stem + suffix + tail;
}

}  // namespace zelvo::received_name
