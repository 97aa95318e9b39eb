#pragma once
// What every Qt Quick Test main does with its engine before the tests load:
// the Zelvo.Ui module as the application has it, and a hard stop where the
// engine refuses to make a component. Qt 6.4 refuses a component bound to its
// file when a Loader makes it, and says so only in a warning; the view then
// silently lacks what the component held.
#include <QQmlEngine>
#include <QQmlError>

#include "zelvo_ui.hpp"

namespace zelvo::testing {

inline void prepareQuickTestEngine(QQmlEngine& engine) {
  zelvo::ui::prepareEngine(engine);
  QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& warnings) {
    for (const QQmlError& warning : warnings) {
      if (warning.description().contains(QLatin1String("Cannot instantiate bound component"))) {
        qFatal("A component was not made: %s", qPrintable(warning.toString()));
      }
    }
  });
}

}  // namespace zelvo::testing
