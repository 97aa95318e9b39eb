// zelvo_gallery: every look component on one window, in one colour scheme and
// one look, optionally saved as a screenshot.
//   zelvo_gallery [--dark] [--plain] [--screenshot out.png]
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include "zelvo_ui.hpp"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Dark colour scheme."));
  const QCommandLineOption plain(QStringLiteral("plain"), QStringLiteral("Glass switch off."));
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Save the window to <file> and quit."),
                                      QStringLiteral("file"));
  parser.addOptions({dark, plain, screenshot});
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
    // Grab once a few frames have been shown, so fonts, layouts and layer
    // effects have all settled.
    auto frames = std::make_shared<int>(0);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, frames, path] {
      if (++*frames != 3) return;
      QTimer::singleShot(0, window, [window, path] {
        const QImage image = window->grabWindow();
        const bool saved = !image.isNull() && image.save(path);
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
