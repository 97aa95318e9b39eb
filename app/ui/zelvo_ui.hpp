#pragma once

#include <QQmlEngine>

namespace zelvo::ui {

// Adds the module's image providers (the QR codes of the sheets, the
// application picker's icons) to an
// engine that has none of that name yet.
void addImageProviders(QQmlEngine& engine);

// Qt 6.4 keeps a static module's qmldir under the resource root, which is not
// among an engine's default import paths.
inline void prepareEngine(QQmlEngine& engine) {
  engine.addImportPath(QStringLiteral("qrc:/"));
  addImageProviders(engine);
}

}  // namespace zelvo::ui
