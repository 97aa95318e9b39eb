#pragma once

#include <QQmlEngine>

namespace zelvo::ui {

// Qt 6.4 keeps a static module's qmldir under the resource root, which is not
// among an engine's default import paths.
inline void prepareEngine(QQmlEngine& engine) {
  engine.addImportPath(QStringLiteral("qrc:/"));
}

}  // namespace zelvo::ui
