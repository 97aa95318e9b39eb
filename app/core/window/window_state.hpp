#pragma once
// `store.window`: what the window as a whole shows and takes: the page, the
// drop target, the toast, the colour scheme, the texts, and the desktop's
// open, reveal and copy.

#include "texts/app_strings.h"
#include "model/models.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>

#include <optional>

namespace zelvo {

class StoreContext;
class SystemColorScheme;

class WindowState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::model::MainTab currentTab READ currentTab NOTIFY currentTabChanged)
  Q_PROPERTY(bool isDropTargeted READ isDropTargeted NOTIFY isDropTargetedChanged)
  // Raised whenever files or texts arrive from outside: the window closes its
  // own sheet and the About modal.
  Q_PROPERTY(int dropDismissNonce READ dropDismissNonce NOTIFY dropDismissNonceChanged)
  Q_PROPERTY(QString toastMessage READ toastMessage NOTIFY toastChanged)
  Q_PROPERTY(bool hasToast READ hasToast NOTIFY toastChanged)
  Q_PROPERTY(bool systemIsDark READ systemIsDark NOTIFY colorSchemeChanged)
  Q_PROPERTY(zelvo::model::ColorScheme resolvedColorScheme READ resolvedColorScheme NOTIFY
                 colorSchemeChanged)
  Q_PROPERTY(bool dark READ dark NOTIFY colorSchemeChanged)
  // The interface texts of the chosen language (`strings.copied`).
  Q_PROPERTY(zelvo::AppStrings strings READ strings NOTIFY stringsChanged)
  Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
  Q_PROPERTY(QString defaultSaveDirectory READ defaultSaveDirectory CONSTANT)

 public:
  // How long a toast stays, in milliseconds.
  static constexpr int toastDurationMs = 2600;

  // Follows the desktop's colour scheme when the context's environment says
  // so; opens, reveals and copies through the context's desktop.
  WindowState(StoreContext& context, QObject* parent);

  MainTab currentTab() const { return currentTab_; }
  bool isDropTargeted() const { return isDropTargeted_; }
  int dropDismissNonce() const { return dropDismissNonce_; }
  QString toastMessage() const { return toast_.value_or(QString()); }
  bool hasToast() const { return toast_.has_value(); }
  const std::optional<QString>& toastText() const { return toast_; }
  bool systemIsDark() const { return systemIsDark_; }
  ColorScheme resolvedColorScheme() const { return scheme_; }
  bool dark() const { return scheme_ == ColorScheme::dark; }
  const AppStrings& strings() const { return strings_; }
  QString appVersion() const;
  QString defaultSaveDirectory() const;

  Q_INVOKABLE void selectTab(zelvo::model::MainTab tab);
  Q_INVOKABLE void setDropTargeted(bool targeted);
  // Shows a transient message; it clears itself toastDurationMs later, and a
  // newer message restarts that wait.
  Q_INVOKABLE void showToast(const QString& text);
  // Reads the desktop's look afresh when the theme follows it, and resolves
  // the colour scheme the views draw with.
  Q_INVOKABLE void applyThemeAppearance();
  // Puts the text on the clipboard and says so in a toast.
  Q_INVOKABLE void copyText(const QString& text);
  // Opens a received file with its application, or reveals it when that fails.
  Q_INVOKABLE void openFileOrReveal(const QString& path);
  Q_INVOKABLE void revealInFileManager(const QString& path);
  // Files handed to the application (named on its command line, or passed on
  // by a later launch): the window comes to the front (urlsOpened), then the
  // files go where setUrlsTaker says (the selection, as a drop). An empty
  // list only brings the window forward.
  Q_INVOKABLE void openUrls(const QList<QUrl>& urls);
  void setUrlsTaker(std::function<void(const QList<QUrl>&)> taker) { takeUrls_ = std::move(taker); }
  // Fills a text's placeholders: "%@" with the next argument, "%d" with the
  // next as a number ("%@ wants to send %d item(s)", ["Kitchen", "3"]).
  Q_INVOKABLE QString format(const QString& pattern, const QStringList& arguments) const;

  // ---- for the store
  void raiseDropDismissNonce();
  void setToast(const std::optional<QString>& message);
  void setStrings(const AppStrings& strings);
  // The theme setting the colour scheme resolves with.
  void setThemeMode(ThemeModeSetting mode);
  // The pending clearing of the toast (tests look at it, or shorten it).
  const QTimer& toastClearTimer() const { return toastClearTimer_; }
  void setToastDuration(int milliseconds) { toastClearTimer_.setInterval(milliseconds); }
  // At shutdown: no more toasts clear, and the desktop's look is no longer
  // followed.
  void stop();

 signals:
  void currentTabChanged();
  void isDropTargetedChanged();
  void dropDismissNonceChanged();
  void toastChanged();
  void colorSchemeChanged();
  void stringsChanged();
  // The window shows itself in front of the others.
  void urlsOpened(const QList<QUrl>& urls);

 private:
  void onSystemColorSchemeChanged();
  void publishSystemIsDark(bool dark);
  void publishColorScheme();
  void setColorScheme(bool systemIsDark, ColorScheme scheme);

  StoreContext& context_;
  SystemColorScheme* systemScheme_;
  QTimer toastClearTimer_;
  MainTab currentTab_ = MainTab::receive;
  bool isDropTargeted_ = false;
  int dropDismissNonce_ = 0;
  std::optional<QString> toast_;
  bool systemIsDark_ = false;
  ColorScheme scheme_ = ColorScheme::light;
  ThemeModeSetting themeMode_ = AppSettings{}.themeMode;
  std::function<void(const QList<QUrl>&)> takeUrls_;
  AppStrings strings_;
};

}  // namespace zelvo
