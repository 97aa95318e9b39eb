/*
 * Holds the state the main window shows (tab, toast, drop highlight, texts and colour scheme) and
 * passes clipboard, file and URL requests on to the desktop helpers. Setters store a value before
 * emitting its signal, so listeners read the new one. The colour scheme is derived from two
 * inputs, the theme mode and the desktop's look, and both end in setColorScheme, which emits only
 * on a real change.
 */
#include "window/window_state.hpp"

#include "files/file_helper.h"
#include "texts/localization.h"
#include "platform/desktop.h"
#include "store/store_context.hpp"
#include "window/system_color_scheme.hpp"

#include <QCoreApplication>
#include <QVariantList>

namespace zelvo {

WindowState::WindowState(StoreContext& context, QObject* parent)
    : QObject(parent),
      context_(context),
      systemScheme_(new SystemColorScheme(context.environment().followSystemColorScheme, this)) {
  // Stored directly, since nothing can be connected to this object's signals yet.
  systemIsDark_ = systemScheme_->isDark();
  toastClearTimer_.setSingleShot(true);
  toastClearTimer_.setInterval(toastDurationMs);
  toastClearTimer_.setTimerType(Qt::PreciseTimer);
  connect(&toastClearTimer_, &QTimer::timeout, this, [this] { setToast(std::nullopt); });
  connect(systemScheme_, &SystemColorScheme::changed, this,
          &WindowState::onSystemColorSchemeChanged);
}

QString WindowState::appVersion() const {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral(ZELVO_APP_VERSION) : version;
}

QString WindowState::defaultSaveDirectory() const {
  return FileHelper::defaultReceiveDirectory();
}

void WindowState::selectTab(MainTab tab) {
  if (tab == currentTab_) return;
  currentTab_ = tab;
  emit currentTabChanged();
}

void WindowState::setDropTargeted(bool targeted) {
  if (targeted == isDropTargeted_) return;
  isDropTargeted_ = targeted;
  emit isDropTargetedChanged();
}

void WindowState::showToast(const QString& text) {
  // Stopping and restarting gives each toast the full duration. Repeating the text on show emits
  // no signal but keeps it up for another full period.
  toastClearTimer_.stop();
  setToast(text);
  toastClearTimer_.start();
}

void WindowState::applyThemeAppearance() {
  // The views draw the window from the resolved colour scheme and the glass
  // setting; what remains here is to read the desktop's look afresh when the
  // theme follows it.
  if (themeMode_ == ThemeModeSetting::system) publishSystemIsDark(systemScheme_->isDark());
  publishColorScheme();
}

void WindowState::copyText(const QString& text) {
  context_.desktop().copyText(text);
  showToast(strings_.copied);
}

void WindowState::openFileOrReveal(const QString& path) {
  FileHelper::openFileOrReveal(path, context_.desktop());
}

void WindowState::revealInFileManager(const QString& path) {
  context_.desktop().revealFile(path);
}

void WindowState::openUrls(const QList<QUrl>& urls) {
  emit urlsOpened(urls);
  // The callback is optional and runs after the signal's directly connected listeners.
  if (takeUrls_) takeUrls_(urls);
}

QString WindowState::format(const QString& pattern, const QStringList& arguments) const {
  QVariantList values;
  values.reserve(arguments.size());
  for (const QString& argument : arguments) values.append(argument);
  return Localization::format(pattern, values);
}

void WindowState::raiseDropDismissNonce() {
  // Counting up makes every raise a new value, so two in a row are both noticed.
  ++dropDismissNonce_;
  emit dropDismissNonceChanged();
}

void WindowState::setToast(const std::optional<QString>& message) {
  if (message == toast_) return;
  toast_ = message;
  emit toastChanged();
}

void WindowState::setStrings(const AppStrings& strings) {
  if (strings == strings_) return;
  strings_ = strings;
  emit stringsChanged();
}

void WindowState::setThemeMode(ThemeModeSetting mode) {
  themeMode_ = mode;
  publishColorScheme();
}

void WindowState::stop() {
  // A toast still on show stays, because the timer that would clear it no longer fires.
  toastClearTimer_.stop();
  disconnect(systemScheme_, nullptr, this, nullptr);
}

void WindowState::onSystemColorSchemeChanged() {
  publishSystemIsDark(systemScheme_->isDark());
  // A fixed light or dark theme needs no second pass; the desktop's look has been recorded above
  // either way.
  if (themeMode_ == ThemeModeSetting::system) applyThemeAppearance();
}

void WindowState::publishSystemIsDark(bool dark) {
  if (dark == systemIsDark_) return;
  // The new look is stored first because publishColorScheme derives the scheme from it.
  setColorScheme(dark, scheme_);
  publishColorScheme();
}

void WindowState::publishColorScheme() {
  // The desktop's look is the starting value and stands only in system mode: a dark desktop with
  // the light theme gives light.
  ColorScheme scheme = systemIsDark_ ? ColorScheme::dark : ColorScheme::light;
  switch (themeMode_) {
    case ThemeModeSetting::light:
      scheme = ColorScheme::light;
      break;
    case ThemeModeSetting::dark:
      scheme = ColorScheme::dark;
      break;
    case ThemeModeSetting::system:
      break;
  }
  setColorScheme(systemIsDark_, scheme);
}

void WindowState::setColorScheme(bool systemIsDark, ColorScheme scheme) {
  // Either value alone is enough to emit, so listeners hear of a desktop change even when a fixed
  // theme keeps the scheme the same.
  if (systemIsDark == systemIsDark_ && scheme == scheme_) return;
  systemIsDark_ = systemIsDark;
  scheme_ = scheme;
  emit colorSchemeChanged();
}

}  // namespace zelvo
