/*
 * Turns a language setting into a filled AppStrings: resolveEffectiveLanguage reduces setting and
 * locale to a concrete language, columnOf maps that to a table column, and stringsFor returns the
 * table built from it. The tables for all columns are built together on the first request and then
 * shared, while resolveStrings hands out copies. format works apart from them and fills the
 * placeholders of a text in one left-to-right scan.
 */
#include "texts/localization.h"

#include <array>

namespace zelvo::Localization {

namespace {

// Column of each concrete language in the text table.
enum Column { kEn, kVi, kZh, kJa, kKo, kFr, kDe, kEs, kColumnCount };

// Leaves out a default label so that compilers with switch warnings point here when AppLanguage
// gains a value. Such a value would get the English column until it has a case.
Column columnOf(AppLanguage language) {
  switch (language) {
    case AppLanguage::vi:
      return kVi;
    case AppLanguage::zh:
      return kZh;
    case AppLanguage::ja:
      return kJa;
    case AppLanguage::ko:
      return kKo;
    case AppLanguage::fr:
      return kFr;
    case AppLanguage::de:
      return kDe;
    case AppLanguage::es:
      return kEs;
    case AppLanguage::system:
    case AppLanguage::en:
      break;
  }
  return kEn;
}

// Each table entry expands to its own block, so every block can name its array `texts`. The macro
// parameters must keep the order of Column, because the column number indexes the array directly.
AppStrings buildTable(Column column) {
  AppStrings strings;
#define ZELVO_APP_TEXT(field, en, vi, zh, ja, ko, fr, de, es)                                     \
  {                                                                                               \
    static constexpr std::array<const char*, kColumnCount> texts{en, vi, zh, ja, ko, fr, de, es}; \
    strings.field = QString::fromUtf8(texts[column]);                                             \
  }
#include "texts/app_strings_table.inc"
#undef ZELVO_APP_TEXT
  return strings;
}

}  // namespace

AppLanguage resolveEffectiveLanguage(AppLanguage setting, const QLocale& locale) {
  if (setting != AppLanguage::system) return setting;
  // Only the language part counts: a Traditional Chinese or Canadian French
  // system gets the Chinese or French table.
  const QLocale::Language language = locale.language();
  // Stays empty for the "C" and unspecified locales, which name no real language; the loop then
  // matches nothing and English is returned.
  QString code;
  if (language != QLocale::AnyLanguage && language != QLocale::C) {
    code = QLocale::languageToCode(language).toLower();
  }
  // English is not listed because it is also the result when nothing matches. A language added to
  // the table must be added here too, or `system` never selects it.
  static constexpr std::array<AppLanguage, 7> candidates{
      AppLanguage::vi, AppLanguage::zh, AppLanguage::ja, AppLanguage::ko,
      AppLanguage::fr, AppLanguage::de, AppLanguage::es};
  for (AppLanguage candidate : candidates) {
    if (code == toText(candidate)) return candidate;
  }
  return AppLanguage::en;
}

const AppStrings& stringsFor(AppLanguage language) {
  // Initialised once, on the first call, and thread-safe by the rules for function-local statics.
  // Returned references stay valid until static destruction.
  static const std::array<AppStrings, kColumnCount> tables = [] {
    std::array<AppStrings, kColumnCount> built;
    for (int column = 0; column < kColumnCount; ++column) {
      built[column] = buildTable(Column(column));
    }
    return built;
  }();
  return tables[columnOf(language)];
}

AppStrings resolveStrings(AppLanguage setting) {
  return resolveStrings(setting, QLocale::system());
}

AppStrings resolveStrings(AppLanguage setting, const QLocale& locale) {
  return stringsFor(resolveEffectiveLanguage(setting, locale));
}

QString nativeName(AppLanguage language) {
  switch (language) {
    case AppLanguage::en:
      return QStringLiteral("English");
    case AppLanguage::vi:
      return QStringLiteral("Tiếng Việt");
    case AppLanguage::zh:
      return QStringLiteral("中文 (简体)");
    case AppLanguage::ja:
      return QStringLiteral("日本語");
    case AppLanguage::ko:
      return QStringLiteral("한국어");
    case AppLanguage::fr:
      return QStringLiteral("Français");
    case AppLanguage::de:
      return QStringLiteral("Deutsch");
    case AppLanguage::es:
      return QStringLiteral("Español");
    case AppLanguage::system:
      break;
  }
  return {};
}

QString languageSelectionLabel(AppLanguage language, const AppStrings& strings) {
  return languageSelectionLabel(language, strings, QLocale::system());
}

QString languageSelectionLabel(AppLanguage language, const AppStrings& strings,
                               const QLocale& locale) {
  if (language != AppLanguage::system) return nativeName(language);
  // The word for the system entry comes from the given strings, but the language in parentheses
  // comes from the locale. With German as system language the label ends in "(Deutsch)" whatever
  // language the interface shows.
  return strings.languageSystem + QStringLiteral(" (") +
         nativeName(resolveEffectiveLanguage(AppLanguage::system, locale)) + QLatin1Char(')');
}

// Only unnumbered placeholders advance nextArgument, so "%2$@ %@" with the arguments a and b gives
// "b a".
QString format(const QString& pattern, const QVariantList& arguments) {
  QString result;
  result.reserve(pattern.size());
  qsizetype nextArgument = 0;
  const qsizetype length = pattern.size();
  qsizetype i = 0;
  while (i < length) {
    const QChar c = pattern.at(i);
    // A percent sign at the very end has nothing after it to read and is copied as text.
    if (c != QLatin1Char('%') || i + 1 >= length) {
      result.append(c);
      ++i;
      continue;
    }
    if (pattern.at(i + 1) == QLatin1Char('%')) {
      result.append(QLatin1Char('%'));
      i += 2;
      continue;
    }
    // Optional position: digits followed by '$'.
    qsizetype j = i + 1;
    qsizetype position = -1;
    while (j < length && pattern.at(j).isDigit()) ++j;
    // Digits count as a position only when '$' follows. Otherwise j goes back to just after the
    // percent sign: in "%5d" it then sees '5', so the whole sequence is copied as text.
    if (j > i + 1 && j < length && pattern.at(j) == QLatin1Char('$')) {
      // Positions are written from 1 and stored from 0, so "%2$d" gives 1. The value -1 stands for
      // "not numbered".
      position = pattern.mid(i + 1, j - i - 1).toLongLong() - 1;
      ++j;
    } else {
      j = i + 1;
    }
    if (j >= length || (pattern.at(j) != QLatin1Char('@') && pattern.at(j) != QLatin1Char('d'))) {
      result.append(c);
      ++i;
      continue;
    }
    const qsizetype index = position >= 0 ? position : nextArgument++;
    if (index < 0 || index >= arguments.size()) {
      result.append(pattern.mid(i, j - i + 1));
    } else if (pattern.at(j) == QLatin1Char('d')) {
      result.append(QString::number(arguments.at(index).toLongLong()));
    } else {
      result.append(arguments.at(index).toString());
    }
    // Continues after the placeholder in the pattern, not in the result, which is why inserted
    // text is not scanned.
    i = j + 1;
  }
  return result;
}

}  // namespace zelvo::Localization
