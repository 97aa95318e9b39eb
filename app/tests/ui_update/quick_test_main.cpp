// Qt Quick Tests of the update modal. The engine gets the Zelvo.Ui module and
// the place where the tests save their pictures.
#include <QAccessible>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <dlfcn.h>

#include "zelvo_ui.hpp"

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
    zelvo::ui::prepareEngine(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("modalTools"),
                                              new ModalTools(engine));
  }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(zelvo_ui_update, Setup)

#include "quick_test_main.moc"
