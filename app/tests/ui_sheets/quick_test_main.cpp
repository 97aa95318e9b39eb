// Qt Quick Tests of the sheets over the scripted fake store. The engine gets
// the Zelvo.Ui module, a QR image provider like the application's, and a few
// tools the tests use to check what they saw.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <qrencode.h>

#include "zelvo_ui.hpp"

namespace {

// The QR code of the text after "image://zelvo-qr/", one pixel per module
// with a quiet zone of four, scaled by whole numbers towards the requested
// size.
class QrProvider : public QQuickImageProvider {
 public:
  QrProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    const QByteArray text = QUrl::fromPercentEncoding(id.toUtf8()).toUtf8();
    QRcode* code = QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return {};
    const int quiet = 4;
    const int modules = code->width + 2 * quiet;
    const int wanted = requested.isValid() ? requested.width() : 168;
    const int scale = std::max(1, wanted / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
      for (int x = 0; x < code->width; ++x) {
        if (!(code->data[y * code->width + x] & 1)) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx)
            image.setPixel((x + quiet) * scale + dx, (y + quiet) * scale + dy, qRgb(0, 0, 0));
      }
    }
    QRcode_free(code);
    if (size) *size = image.size();
    return image;
  }
};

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

 private:
  QTemporaryDir dir_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    zelvo::ui::prepareEngine(*engine);
    engine->addImageProvider(QStringLiteral("zelvo-qr"), new QrProvider);
    engine->rootContext()->setContextProperty(QStringLiteral("sheetTools"), new SheetTools(engine));
  }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(zelvo_ui_sheets, Setup)

#include "quick_test_main.moc"
