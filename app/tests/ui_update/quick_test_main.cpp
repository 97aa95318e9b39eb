// Qt Quick Tests of the update modal over a real update manager. The engine
// gets the Zelvo.Ui module, a driver that brings the manager into each state
// over a fixture site on loopback, and the place where the tests save their
// pictures.
#include <QAccessible>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <dlfcn.h>

#include "update_driver.hpp"
#include "quick_test_engine.hpp"

namespace {

class ModalTools : public QObject {
  Q_OBJECT
 public:
  explicit ModalTools(QObject* parent) : QObject(parent) {}

  // ZELVO_SCREENSHOT_DIR/name, else the current folder's screenshots/name.
  Q_INVOKABLE QString screenshotPath(const QString& name) const {
    QString dir = qEnvironmentVariable("ZELVO_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QDir::current().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
  }

  // What assistive technology learns of an item: its role's name and its
  // name; an empty role when the item says nothing about itself.
  Q_INVOKABLE QString accessibleRole(QObject* item) const {
    QAccessibleInterface* face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    if (!face) return {};
    switch (face->role()) {
      case QAccessible::Button:
        return QStringLiteral("button");
      case QAccessible::Dialog:
        return QStringLiteral("dialog");
      case QAccessible::ProgressBar:
        return QStringLiteral("progressBar");
      case QAccessible::StaticText:
        return QStringLiteral("text");
      case QAccessible::Heading:
        return QStringLiteral("heading");
      default:
        return QStringLiteral("other");
    }
  }
  Q_INVOKABLE QString accessibleName(QObject* item) const {
    QAccessibleInterface* face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return face ? face->text(QAccessible::Name) : QString{};
  }

  // The names of everything visible below the item in the accessibility
  // tree, depth first, as a screen reader walks it.
  Q_INVOKABLE QStringList accessibleNames(QObject* item) const {
    QStringList names;
    collect(item ? QAccessible::queryAccessibleInterface(item) : nullptr, names);
    return names;
  }

  // Runs the item's Press action as assistive technology does; false when it
  // offers none.
  Q_INVOKABLE bool press(QObject* item) const {
    QAccessibleInterface* face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    QAccessibleActionInterface* actions = face ? face->actionInterface() : nullptr;
    if (!actions ||
        !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) {
      return false;
    }
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
  }

 private:
  static void collect(QAccessibleInterface* face, QStringList& names) {
    if (!face) return;
    for (int i = 0; i < face->childCount(); ++i) {
      QAccessibleInterface* child = face->child(i);
      if (!child || child->state().invisible) continue;
      const QString name = child->text(QAccessible::Name);
      if (!name.isEmpty()) names.append(name);
      collect(child, names);
    }
  }
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    // The software GL driver leaves a few bytes behind and is unloaded before
    // the leak check; kept loaded, its leaks carry its name and the
    // suppressions in support/lsan.supp apply.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    zelvo::testing::prepareQuickTestEngine(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("modalTools"),
                                              new ModalTools(engine));
    engine->rootContext()->setContextProperty(QStringLiteral("driver"),
                                              new zelvo::test::UpdateDriver(engine));
  }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(zelvo_ui_update, Setup)

#include "quick_test_main.moc"
