// The 117 interface texts of one language. The views read them as a value
// with one property per text (`strings.copied`); the store reads the fields.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

namespace zelvo {

struct AppStrings {
  Q_GADGET
#define ZELVO_APP_TEXT(field, ...) Q_PROPERTY(QString field MEMBER field CONSTANT)
#include "texts/app_strings_table.inc"
#undef ZELVO_APP_TEXT

 public:
#define ZELVO_APP_TEXT(field, ...) QString field;
#include "texts/app_strings_table.inc"
#undef ZELVO_APP_TEXT

  static constexpr int fieldCount = 0
#define ZELVO_APP_TEXT(field, ...) +1
#include "texts/app_strings_table.inc"
#undef ZELVO_APP_TEXT
      ;

  // The field names in declaration order.
  static const QStringList& fieldNames();
  // The texts in declaration order.
  QStringList values() const;

  bool operator==(const AppStrings&) const = default;
};

}  // namespace zelvo
