/*
 * Turns every change of a setting into one path: copy the current record, edit one field of the
 * copy, publish it, hand it to the writer, then announce the write. The object keeps two things in
 * step, the record and the texts resolved from its language, and both feed the same QML notifier.
 * Publishing alone touches neither disk nor network, which is what loading at launch needs.
 * Listeners hear of a new record before `written`, so whatever reacts to the write already reads
 * the new values.
 */
#include "settings/settings_state.hpp"

#include "files/file_helper.h"
#include "texts/localization.h"
#include "store/store_context.hpp"

namespace zelvo {

SettingsState::SettingsState(StoreContext& context, QObject* parent)
    : QObject(parent),
      languageOptions_(new LanguageListModel(this)),
      writer_(context.lanes(), context.preferences().settingsFileWriter()) {}

QString SettingsState::languageLabel() const {
  return Localization::languageSelectionLabel(settings_.language, strings_);
}

QString SettingsState::languageSelectionLabel(AppLanguage language) const {
  return Localization::languageSelectionLabel(language, strings_);
}

QString SettingsState::generateFriendlyAlias() const {
  return FileHelper::generateFriendlyAlias();
}

// The old theme is taken first because setRecord overwrites it. A record with a new language can
// raise `changed` twice: once for the record, when languageLabel still uses the old texts, and
// again from setStrings, which puts the label right.
void SettingsState::publish(const AppSettings& settings) {
  const ThemeModeSetting previousTheme = settings_.themeMode;
  setRecord(settings);
  emit published();
  // Each receiver tells only real changes.
  const AppStrings strings = Localization::resolveStrings(settings.language);
  emit stringsResolved(strings);
  setStrings(strings);
  if (previousTheme != settings.themeMode) emit themeModeChanged(settings.themeMode);
}

void SettingsState::writeThrough(const AppSettings& settings, bool restartsNetwork) {
  publish(settings);
  writer_.write(settings);
  emit written(restartsNetwork);
}

void SettingsState::flushWrites() {
  writer_.flush();
}

// Edits a copy, so setRecord can still compare old with new; editing settings_ in place would make
// them equal and silence `changed`.
void SettingsState::change(const std::function<void(AppSettings&)>& edit, bool restartsNetwork) {
  AppSettings next = settings_;
  edit(next);
  writeThrough(next, restartsNetwork);
}

void SettingsState::setAlias(const QString& alias) {
  change([&](AppSettings& s) { s.alias = alias; }, true);
}
void SettingsState::setPort(int port) {
  change([&](AppSettings& s) { s.port = port; }, true);
}
void SettingsState::setMulticastGroup(const QString& group) {
  change([&](AppSettings& s) { s.multicastGroup = group; }, true);
}
void SettingsState::setUseHttps(bool on) {
  change([&](AppSettings& s) { s.useHttps = on; }, true);
}
void SettingsState::setQuickSave(QuickSaveMode mode) {
  change([&](AppSettings& s) { s.quickSave = mode; }, false);
}
void SettingsState::setReceivePin(const QString& pin) {
  change([&](AppSettings& s) { s.receivePin = pin; }, true);
}
void SettingsState::setSaveDirectoryPath(const QString& path) {
  change(
      [&](AppSettings& s) {
        // An empty path is stored as no value, so hasSaveDirectory turns false just as after
        // resetSaveDirectory.
        s.saveDirectoryPath = path.isEmpty() ? std::nullopt : std::optional(path);
      },
      false);
}
void SettingsState::resetSaveDirectory() {
  change([](AppSettings& s) { s.saveDirectoryPath.reset(); }, false);
}
void SettingsState::setVerifyChecksums(bool on) {
  change([&](AppSettings& s) { s.verifyChecksums = on; }, true);
}
void SettingsState::setThemeMode(ThemeModeSetting mode) {
  change([&](AppSettings& s) { s.themeMode = mode; }, false);
}
void SettingsState::setLanguage(AppLanguage language) {
  change([&](AppSettings& s) { s.language = language; }, false);
}
void SettingsState::setUseLiquidGlass(bool on) {
  change([&](AppSettings& s) { s.useLiquidGlass = on; }, false);
}
void SettingsState::setAnimations(bool on) {
  change([&](AppSettings& s) { s.animations = on; }, false);
}
void SettingsState::setSendMode(SendMode mode) {
  change([&](AppSettings& s) { s.sendMode = mode; }, false);
}

// An equal record stops here, but only the notifier is skipped: publish still tells `published`,
// and writeThrough still writes.
void SettingsState::setRecord(const AppSettings& settings) {
  if (settings == settings_) return;
  settings_ = settings;
  emit changed();
}

void SettingsState::setStrings(const AppStrings& strings) {
  if (strings == strings_) return;
  strings_ = strings;
  // The picker's labels are renewed before `changed`, so views reading both find them in one
  // language.
  languageOptions_->setStrings(strings);
  emit changed();
}

}  // namespace zelvo
