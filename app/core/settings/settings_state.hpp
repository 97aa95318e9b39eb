#pragma once
// `store.appSettings`: the user's settings, one property per field, and one
// operation per field that writes it through: published at once, stored by
// the settings writer off the GUI thread, then the theme applied again and,
// for the six fields the server and discovery read (alias, port, useHttps,
// receivePin, verifyChecksums, multicastGroup), the network services
// restarted. Writing the value already set writes again.
//
// What follows the settings elsewhere (the save folder, the scheme of the
// receive address, the texts, the colour scheme, restarts) is told by
// signals; the store connects them to the parts concerned.

#include "texts/app_strings.h"
#include "model/list_models.hpp"
#include "model/models.h"
#include "settings/settings_writer.hpp"

#include <QObject>
#include <QString>

#include <functional>

namespace zelvo {

class StoreContext;

class SettingsState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString alias READ alias NOTIFY changed)
  Q_PROPERTY(int port READ port NOTIFY changed)
  Q_PROPERTY(QString multicastGroup READ multicastGroup NOTIFY changed)
  Q_PROPERTY(bool useHttps READ useHttps NOTIFY changed)
  Q_PROPERTY(zelvo::model::QuickSaveMode quickSave READ quickSave NOTIFY changed)
  Q_PROPERTY(QString receivePin READ receivePin NOTIFY changed)
  // "" for the default folder.
  Q_PROPERTY(QString saveDirectoryPath READ saveDirectoryPath NOTIFY changed)
  Q_PROPERTY(bool hasSaveDirectory READ hasSaveDirectory NOTIFY changed)
  Q_PROPERTY(bool verifyChecksums READ verifyChecksums NOTIFY changed)
  Q_PROPERTY(zelvo::model::ThemeModeSetting themeMode READ themeMode NOTIFY changed)
  Q_PROPERTY(zelvo::model::AppLanguage language READ language NOTIFY changed)
  Q_PROPERTY(bool useLiquidGlass READ useLiquidGlass NOTIFY changed)
  Q_PROPERTY(bool animations READ animations NOTIFY changed)
  Q_PROPERTY(zelvo::model::SendMode sendMode READ sendMode NOTIFY changed)
  // The languages the picker offers, `system` first, with their labels.
  Q_PROPERTY(zelvo::LanguageListModel* languageOptions READ languageOptions CONSTANT)
  // The label of the language set now.
  Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY changed)

 public:
  // Stores through the context's preferences, on its Disk lane.
  SettingsState(StoreContext& context, QObject* parent);

  const AppSettings& record() const { return settings_; }
  QString alias() const { return settings_.alias; }
  int port() const { return int(settings_.port); }
  QString multicastGroup() const { return settings_.multicastGroup; }
  bool useHttps() const { return settings_.useHttps; }
  QuickSaveMode quickSave() const { return settings_.quickSave; }
  QString receivePin() const { return settings_.receivePin; }
  QString saveDirectoryPath() const { return settings_.saveDirectoryPath.value_or(QString()); }
  bool hasSaveDirectory() const { return settings_.saveDirectoryPath.has_value(); }
  bool verifyChecksums() const { return settings_.verifyChecksums; }
  ThemeModeSetting themeMode() const { return settings_.themeMode; }
  AppLanguage language() const { return settings_.language; }
  bool useLiquidGlass() const { return settings_.useLiquidGlass; }
  bool animations() const { return settings_.animations; }
  SendMode sendMode() const { return settings_.sendMode; }
  LanguageListModel* languageOptions() const { return languageOptions_; }
  QString languageLabel() const;

  Q_INVOKABLE void setAlias(const QString& alias);
  Q_INVOKABLE void setPort(int port);
  Q_INVOKABLE void setMulticastGroup(const QString& group);
  Q_INVOKABLE void setUseHttps(bool on);
  Q_INVOKABLE void setQuickSave(zelvo::model::QuickSaveMode mode);
  Q_INVOKABLE void setReceivePin(const QString& pin);
  Q_INVOKABLE void setSaveDirectoryPath(const QString& path);
  // Back to the default folder.
  Q_INVOKABLE void resetSaveDirectory();
  Q_INVOKABLE void setVerifyChecksums(bool on);
  Q_INVOKABLE void setThemeMode(zelvo::model::ThemeModeSetting mode);
  Q_INVOKABLE void setLanguage(zelvo::model::AppLanguage language);
  Q_INVOKABLE void setUseLiquidGlass(bool on);
  Q_INVOKABLE void setAnimations(bool on);
  Q_INVOKABLE void setSendMode(zelvo::model::SendMode mode);
  // A new random device name ("Quiet Otter"); nothing is written.
  Q_INVOKABLE QString generateFriendlyAlias() const;
  Q_INVOKABLE QString languageSelectionLabel(zelvo::model::AppLanguage language) const;

  // Publishes the record and tells what follows it, without storing it or
  // restarting anything.
  void publish(const AppSettings& settings);
  // The write-through: publishes the record, hands it to the writer (the
  // call returns at once) and tells `written`.
  void writeThrough(const AppSettings& settings, bool restartsNetwork);
  // Stores the record handed over last, if no write took it yet, on the
  // calling thread: at shutdown, once the lanes are closed.
  void flushWrites();

 signals:
  // Any property (the QML notifier).
  void changed();
  // Every record published (record()), changed or not.
  void published();
  // The texts of the language set, on every record published.
  void stringsResolved(const zelvo::AppStrings& strings);
  void themeModeChanged(zelvo::model::ThemeModeSetting mode);
  // After a write-through: the theme is to be applied again, and the network
  // services restarted when `restartsNetwork`.
  void written(bool restartsNetwork);

 private:
  void change(const std::function<void(AppSettings&)>& edit, bool restartsNetwork);
  void setRecord(const AppSettings& settings);
  void setStrings(const AppStrings& strings);

  AppSettings settings_;
  AppStrings strings_;
  LanguageListModel* languageOptions_;
  SettingsWriter writer_;
};

}  // namespace zelvo
