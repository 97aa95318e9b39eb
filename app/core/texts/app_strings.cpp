/*
 * Expands the one text table twice, as quoted field names and as member values, so index i of both
 * lists belongs to the same text.
 */
#include "texts/app_strings.h"

namespace zelvo {

const QStringList& AppStrings::fieldNames() {
  static const QStringList names{
#define ZELVO_APP_TEXT(field, ...) QStringLiteral(#field),
#include "texts/app_strings_table.inc"
#undef ZELVO_APP_TEXT
  };
  return names;
}

QStringList AppStrings::values() const {
  return {
#define ZELVO_APP_TEXT(field, ...) field,
#include "texts/app_strings_table.inc"
#undef ZELVO_APP_TEXT
  };
}

}  // namespace zelvo
