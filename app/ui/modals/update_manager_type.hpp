#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

#include "UpdateManager.hpp"

namespace zelvo::ui {

// The self-updater as the views' type UpdateManager: the modal and the menus
// take it as a typed property, read its state (the UpdateManager.State
// enumeration) and call its operations. The application makes the one
// manager; QML never creates one.
struct UpdateManagerForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::UpdateManager)
  QML_NAMED_ELEMENT(UpdateManager)
  QML_UNCREATABLE("The application owns the one update manager.")
};

}  // namespace zelvo::ui
