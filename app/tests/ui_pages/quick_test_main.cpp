// Qt Quick Tests of the pages over the real store on the scripted engine
// (`storeHarness`). The engine gets the Zelvo.Ui module, `accessibility` (the
// pages driven as assistive tools drive them) and a few tools the tests use:
// where screenshots go and how much a saved picture holds.
#include <dlfcn.h>
#include <link.h>

#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSet>
#include <QTemporaryDir>
#include <QtQuickTest>

#include "accessibility_driver.hpp"
#include "store_harness.hpp"
#include "quick_test_engine.hpp"

namespace {

class PageTools : public QObject {
  Q_OBJECT
 public:
  explicit PageTools(QObject* parent) : QObject(parent) {}

  Q_INVOKABLE QString tempPath(const QString& name) const { return dir_.filePath(name); }

  // Where screenshots go: ZELVO_SCREENSHOT_DIR, else the temporary folder.
  Q_INVOKABLE QString screenshotPath(const QString& name) const {
    const QString dir = qEnvironmentVariable("ZELVO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return tempPath(name);
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
  }

  // Saves a picture of a whole window (menu bar included) under `name`; the
  // path, or "" on failure.
  Q_INVOKABLE QString saveWindow(QObject* window, const QString& name) const {
    auto* target = qobject_cast<QQuickWindow*>(window);
    if (!target) return {};
    const QString path = screenshotPath(name);
    return target->grabWindow().save(path, "PNG") ? path : QString();
  }

  // The number of different colours in a saved picture (0 when it does not
  // load): a blank or single-tone grab has one or two.
  Q_INVOKABLE int colourCount(const QString& path) const {
    const QImage image(path);
    if (image.isNull()) return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < rgb.height(); y += 2) {
      const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
      for (int x = 0; x < rgb.width(); x += 2) colours.insert(line[x]);
    }
    return static_cast<int>(colours.size());
  }

 private:
  QTemporaryDir dir_;
};

// Keeps every loaded graphics driver in memory until the process ends, so
// that the leak checker can still name it: a driver unloaded at exit leaves
// its one-time allocations as leaks from an unknown module, which no
// suppression can match.
int pinDriver(dl_phdr_info* info, size_t, void*) {
  const QByteArray name(info->dlpi_name ? info->dlpi_name : "");
  if (name.contains("dri") || name.contains("GLX") || name.contains("gallium") ||
      name.contains("LLVM") || name.contains("glapi") || name.contains("EGL_mesa"))
    dlopen(name.constData(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return 0;
}

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void cleanupTestCase() { dl_iterate_phdr(pinDriver, nullptr); }

  void qmlEngineAvailable(QQmlEngine* engine) {
    zelvo::testing::prepareQuickTestEngine(*engine);
    zelvo::testing::addStoreHarness(*engine);
    zelvo::testing::addAccessibilityDriver(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("pageTools"), new PageTools(engine));
  }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(zelvo_ui_pages, Setup)

#include "quick_test_main.moc"
