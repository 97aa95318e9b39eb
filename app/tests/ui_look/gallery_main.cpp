// zelvo_gallery: every look component on one window, in one colour scheme and
// one look, optionally saved as a screenshot.
//   zelvo_gallery [--dark] [--plain] [--screenshot out.png [--probes out.json]]
// --probes writes the window rectangles of the items named "probe:<name>".
#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include "zelvo_ui.hpp"

namespace {

bool writeProbes(QQuickWindow* window, const QString& path) {
  QJsonObject rects;
  const auto items = window->findChildren<QQuickItem*>();
  for (QQuickItem* item : items) {
    const QString name = item->objectName();
    if (!name.startsWith(u"probe:")) continue;
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    rects.insert(name.mid(6), QJsonArray{r.x(), r.y(), r.width(), r.height()});
  }
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(rects).toJson()) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Dark colour scheme."));
  const QCommandLineOption plain(QStringLiteral("plain"), QStringLiteral("Glass switch off."));
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Save the window to <file> and quit."),
                                      QStringLiteral("file"));
  const QCommandLineOption probes(QStringLiteral("probes"),
                                  QStringLiteral("Write the probe items' rectangles to <file>."),
                                  QStringLiteral("file"));
  parser.addOptions({dark, plain, screenshot, probes});
  parser.process(app);

  QQmlApplicationEngine engine;
  zelvo::ui::prepareEngine(engine);
  engine.setInitialProperties({{QStringLiteral("dark"), parser.isSet(dark)},
                               {QStringLiteral("glass"), !parser.isSet(plain)},
                               // A still picture: arcs at rest, no easing caught halfway.
                               {QStringLiteral("still"), parser.isSet(screenshot)}});
  engine.load(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (!window) return 1;

  if (parser.isSet(screenshot)) {
    const QString path = parser.value(screenshot);
    const QString probePath = parser.value(probes);
    // Grab once a few frames have been shown, so fonts, layouts and layer
    // effects have all settled.
    auto frames = std::make_shared<int>(0);
    QObject::connect(window, &QQuickWindow::frameSwapped, window,
                     [window, frames, path, probePath] {
                       if (++*frames != 3) return;
                       QTimer::singleShot(0, window, [window, path, probePath] {
                         const QImage image = window->grabWindow();
                         bool saved = !image.isNull() && image.save(path);
                         if (saved && !probePath.isEmpty()) saved = writeProbes(window, probePath);
                         QCoreApplication::exit(saved ? 0 : 2);
                       });
                     });
    // Keep frames coming even when nothing on the window moves.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, &QQuickWindow::update,
                     Qt::QueuedConnection);
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
  }
  return app.exec();
}
