#pragma once
// The open panel for folders, which lets the user pick several at once. The
// desktop's own file chooser does, through its portal (the FileChooser
// interface of xdg-desktop-portal, from its version 3, which chooses
// folders). Qt's folder dialog picks only one; the page falls back to it on
// a desktop without such a portal.

#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zelvo::ui {

class FolderChooser : public QObject {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit FolderChooser(QObject* parent = nullptr);

  // Asks the desktop's chooser for folders, with `title` as its title. The
  // answer comes later, as `chosen` (the folders picked; none when the user
  // cancelled) or `unavailable` (no chooser that picks folders). A request
  // still open is left to the chooser; its answer is dropped.
  Q_INVOKABLE void open(const QString& title);

  // The local folders among the chooser's answer: file URIs only, in its order.
  static QList<QUrl> localFolders(const QStringList& uris);

 signals:
  void chosen(const QList<QUrl>& folders);
  void unavailable();

 private slots:
  void onResponse(uint response, const QVariantMap& results);

 private:
  void askForFolders(const QString& title, quint64 request);
  void listenTo(const QString& requestPath);
  void stopListening();

  // Each request has its own number; answers of an older one are dropped.
  quint64 requests_ = 0;
  QString listening_;
};

}  // namespace zelvo::ui
