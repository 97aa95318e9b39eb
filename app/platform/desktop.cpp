#include "desktop.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

namespace zelvo::platform {

namespace {

constexpr int kFileManagerAnswerLimitMs = 10'000;

class SystemDesktop final : public Desktop {
 public:
  bool openFile(const QString& path) override {
    if (!QFileInfo::exists(path)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }

  bool revealFile(const QString& path) override {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return false;
    const QUrl folder = QUrl::fromLocalFile(info.absolutePath());
    // The desktop's file manager shows the item selected; without one, the
    // folder that holds it is opened instead. The call is not waited for:
    // a file manager that is still starting must not hold up the window.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return QDesktopServices::openUrl(folder);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerAnswerLimitMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher* done) {
                       if (done->isError()) QDesktopServices::openUrl(folder);
                       done->deleteLater();
                     });
    return true;
  }

  void copyText(const QString& text) override {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  }
};

}  // namespace

Desktop& systemDesktop() {
  static SystemDesktop desktop;
  return desktop;
}

}  // namespace zelvo::platform
