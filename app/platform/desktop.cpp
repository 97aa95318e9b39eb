#include "desktop.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

namespace zelvo::platform {

namespace {

class SystemDesktop final : public Desktop {
 public:
  bool openFile(const QString& path) override {
    if (!QFileInfo::exists(path)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }

  bool revealFile(const QString& path) override {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return false;
    // The desktop's file manager shows the item selected; without one, the
    // folder that holds it is opened instead.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
      if (reply.type() == QDBusMessage::ReplyMessage) return true;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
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
