// The zelvo executable: one process per user, one window with its menus, and
// the store's life from launch to quit.
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "UpdateManager.hpp"
#include "event_loop_probe.hpp"
#include "platform/user_defaults.h"
#include "single_instance.hpp"
#include "unix_signals.hpp"
#include "model/view_rules.hpp"
#include "store/zelvo_store.hpp"
#include "zelvo_ui.hpp"

namespace {

Q_LOGGING_CATEGORY(lcApp, "zelvo.app")

// The maker's pages behind the Help menu and the About modal. They are
// preferences over built-in defaults, so a packager can point them elsewhere
// without a rebuild; only web addresses are taken.
QVariant makerSetting(const char* key) {
  zelvo::platform::UserDefaults defaults;
  if (auto value = defaults.text(QString::fromLatin1(key))) return *value;
  return {};
}

// The updater's own preferences (the skipped version, the download sites), in
// an owner-only file beside the application's settings.
std::unique_ptr<QSettings> openUpdaterSettings() {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/zelvo");
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString path = folder + QStringLiteral("/updates.ini");
  auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
  if (!QFile::exists(path)) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.close();
  }
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  return settings;
}

// Saves a picture of the window at $ZELVO_SCREENSHOT_PATH (written beside it
// and renamed, so a reader never sees half a file).
void saveScreenshot(QQuickWindow* window) {
  const QString path = qEnvironmentVariable("ZELVO_SCREENSHOT_PATH");
  if (path.isEmpty()) return;
  const QString partial = path + QStringLiteral(".part");
  if (!window->grabWindow().save(partial, "PNG") || !QDir().rename(partial, path)) {
    QFile::remove(partial);
    qCWarning(lcApp) << "cannot save the window picture to" << path;
  }
}

// Qt Quick's OpenGL renderer draws the whole window for every frame. Where
// OpenGL itself runs on the processor (no graphics hardware: a virtual
// machine, a remote or virtual display), the processor's own renderer, which
// redraws only what changed, costs a fraction; the look then stands without
// its shader effects (blur, gradient lines and glows have plain forms). A
// renderer chosen through Qt's own variables is left as it is.
void preferProcessorRendererWithoutGraphicsHardware() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
    return;
  }
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) return;
  const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  const QByteArray renderer = QByteArray(text ? text : "").toLower();
  context.doneCurrent();
  for (const char* processor : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (renderer.contains(processor)) {
      qCInfo(lcApp) << "OpenGL runs on the processor (" << renderer
                    << "): drawing with the processor's renderer";
      QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
      return;
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  preferProcessorRendererWithoutGraphicsHardware();
  QGuiApplication::setApplicationName(QStringLiteral("Zelvo"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Zelvo"));
  QGuiApplication::setApplicationVersion(QStringLiteral(ZELVO_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("zelvo"));
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/zelvo/zelvo.svg")));
  // Closing the one window ends the application (and runs the store's shutdown).
  QGuiApplication::setQuitOnLastWindowClosed(true);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Send and receive files, folders and texts on the local network."));
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("files"),
                               QStringLiteral("Files or folders to put in the send selection."),
                               QStringLiteral("[files...]"));
  parser.process(app);
  const QList<QUrl> launchUrls =
      zelvo::app::urlsFromArguments(parser.positionalArguments(), QDir::currentPath());

  // A later launch gives its files to the running instance and ends before it
  // starts anything of its own: there is one receiving server per user.
  zelvo::app::SingleInstance instance;
  if (instance.handOff(launchUrls)) return 0;
  instance.listen();

  zelvo::app::UnixSignals unixSignals;
  // Benchmarks read the GUI thread's longest stall: on SIGUSR2 and at the end.
  const std::unique_ptr<zelvo::app::EventLoopProbe> probe = zelvo::app::EventLoopProbe::fromEnvironment();
  if (probe) {
    QObject::connect(&unixSignals, &zelvo::app::UnixSignals::probeReportRequested, probe.get(),
                     &zelvo::app::EventLoopProbe::report);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, probe.get(),
                     &zelvo::app::EventLoopProbe::report);
  }
  // A quit asked for while the start-up still runs (the store's set-up may
  // wait on the desktop's services) would be lost: quit() ends only a running
  // loop. It is remembered and honoured once the start-up is done.
  bool quitAsked = false;
  QObject::connect(
      &unixSignals, &zelvo::app::UnixSignals::quitRequested, &app,
      [&quitAsked] {
        quitAsked = true;
        QCoreApplication::quit();
      },
      Qt::QueuedConnection);

  ZelvoStore store;
  // Runs before the window and the engine are torn down: the server and
  // discovery stop while everything they report to still exists.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &store, [&store] { store.shutdown(); });
  const std::unique_ptr<QSettings> updaterSettings = openUpdaterSettings();
  zelvo::UpdateManager updater(updaterSettings.get());

  const zelvo::MakerAddresses maker =
      zelvo::makerAddresses(makerSetting("maker_website_url"), makerSetting("maker_support_url"));
  QQmlApplicationEngine engine;
  zelvo::ui::prepareEngine(engine);
  engine.setInitialProperties({
      {QStringLiteral("store"), QVariant::fromValue(static_cast<QObject*>(&store))},
      {QStringLiteral("updateManager"), QVariant::fromValue(static_cast<QObject*>(&updater))},
      {QStringLiteral("websiteUrl"), maker.website},
      {QStringLiteral("supportUrl"), maker.support},
  });
  engine.load(QUrl(QStringLiteral("qrc:/Zelvo/Ui/Main.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (!window) return 1;

  // Files handed to the application: the window comes to the front and the
  // store takes them as it takes a drop.
  QObject::connect(&instance, &zelvo::app::SingleInstance::urlsReceived, store.window(),
                   &zelvo::WindowState::openUrls);
  QObject::connect(&unixSignals, &zelvo::app::UnixSignals::screenshotRequested, window,
                   [window] { saveScreenshot(window); });
  // Files named on the first launch arrive like files handed over later, once
  // the window is up.
  if (!launchUrls.isEmpty()) {
    QTimer::singleShot(0, window, [&store, launchUrls] { store.window()->openUrls(launchUrls); });
  }

  // The automatic update check, a little after launch so the window shows first.
  QTimer::singleShot(2000, &app, [&updater] { updater.checkForUpdates(false); });

  if (quitAsked) {
    store.shutdown();
    return 0;
  }
  return app.exec();
}
