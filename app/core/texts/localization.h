// Chooses the interface language and hands out its texts.
#pragma once

#include "texts/app_strings.h"
#include "model/models.h"

#include <QLocale>
#include <QString>
#include <QVariantList>

namespace zelvo::Localization {

// A concrete language for the setting: the setting itself, or for `system` the
// language part of the locale (region and script ignored), English when that
// is not one of the eight.
AppLanguage resolveEffectiveLanguage(AppLanguage setting, const QLocale& locale);

// The texts of the setting's effective language under the system locale.
AppStrings resolveStrings(AppLanguage setting);
// The same for a given locale (the system locale above).
AppStrings resolveStrings(AppLanguage setting, const QLocale& locale);
// The table of one concrete language (`system` gives the English table).
const AppStrings& stringsFor(AppLanguage language);

// The native name of a concrete language ("Deutsch"); empty for `system`.
QString nativeName(AppLanguage language);

// The label of a language in the language picker: the native name, or for
// `system` the record's `languageSystem` text and the effective language's
// native name in parentheses.
QString languageSelectionLabel(AppLanguage language, const AppStrings& strings);
QString languageSelectionLabel(AppLanguage language, const AppStrings& strings,
                               const QLocale& locale);

// Fills the placeholders of a format in one pass: "%@" takes the next
// argument as text, "%d" the next as an integer, "%1$@"/"%2$d" a numbered one,
// "%%" is a percent sign. Text that an argument brings in is never scanned
// again, so an alias holding "%d" stays as it is. A placeholder without an
// argument is left as written.
QString format(const QString& pattern, const QVariantList& arguments);

}  // namespace zelvo::Localization
