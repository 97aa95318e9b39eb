#pragma once
// The window's own sheets, one at a time, as the main view chooses among
// them: `Sheets.ActiveSheet.history`. The web share sheet comes in its two
// contexts.

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace zelvo::ui::sheets {
Q_NAMESPACE
QML_NAMED_ELEMENT(Sheets)
Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

enum class ActiveSheet {
  none,
  webShareReceive,  // the web share sheet, receiveFromWeb
  webShareSend,     // the web share sheet, sendViaWeb
  history,
  selectedItems,
  manualConnect,
  enterText,
  appPicker,
  localIps,
};
Q_ENUM_NS(ActiveSheet)

}  // namespace zelvo::ui::sheets
