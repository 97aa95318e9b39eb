// Qt Quick Tests of the sheets. The engine gets the Zelvo.Ui module with its
// image providers, as the application's does, the real store over the
// scripted engine (`storeHarness`), and a few tools the tests use to check
// what they saw. Sheets not yet on the typed store use the fake store.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSet>
#include <QVariantMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

#include "store_harness.hpp"
#include "zelvo_ui.hpp"

namespace {

class SheetTools : public QObject {
  Q_OBJECT
 public:
  explicit SheetTools(QObject* parent) : QObject(parent) {}

  Q_INVOKABLE QString tempPath(const QString& name) const { return dir_.filePath(name); }

  // The text zbarimg reads from the image, empty when it reads none.
  Q_INVOKABLE QString decodeQr(const QString& path) const {
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(30000)) return {};
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
  }

  // Where screenshots go: ZELVO_SCREENSHOT_DIR, else the temporary folder.
  Q_INVOKABLE QString screenshotPath(const QString& name) const {
    const QString dir = qEnvironmentVariable("ZELVO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return tempPath(name);
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
  }

  // What a screenshot shows inside `area` (the whole image when empty): the
  // number of distinct colours, and how many pixels are dark (grey < 80) or
  // light (grey > 175). A blank or unrendered area has one or two colours.
  Q_INVOKABLE QVariantMap inspectImage(const QString& path, const QRectF& area) const {
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return {};
    const QRect r = area.isEmpty() ? image.rect() : area.toAlignedRect().intersected(image.rect());
    QSet<QRgb> colours;
    int dark = 0, light = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        const QRgb p = image.pixel(x, y);
        colours.insert(p);
        const int grey = qGray(p);
        dark += grey < 80;
        light += grey > 175;
      }
    }
    return {{QStringLiteral("colours"), static_cast<int>(colours.size())},
            {QStringLiteral("dark"), dark},
            {QStringLiteral("light"), light},
            {QStringLiteral("width"), image.width()},
            {QStringLiteral("height"), image.height()}};
  }

 private:
  QTemporaryDir dir_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    zelvo::ui::prepareEngine(*engine);
    zelvo::testing::addStoreHarness(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("sheetTools"), new SheetTools(engine));
  }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(zelvo_ui_sheets, Setup)

#include "quick_test_main.moc"
