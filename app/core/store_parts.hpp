#pragma once
// The parts of the store, one per area of its state: what each area publishes
// (typed properties and list models) and the operations the views call on it.
// A part holds its area's published state; the operations are the store's
// (ZelvoStore), which coordinates the areas and the engine, so a part's
// invokables hand their call to the store. Views reach a part as
// `store.<part>` (see zelvo_store.hpp for the names).
//
// Text values that may be absent are "" when absent; where the difference
// matters a `has…` property says so.

#include "app_strings.h"
#include "list_models.hpp"
#include "models.h"
#include "selection/selection_state.hpp"
#include "transfer_objects.hpp"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zelvo {

class Sender;
class ZelvoStore;

// `store.network`: the receiving server, discovery's state and the browser
// share.
class NetworkState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool serverRunning READ serverRunning NOTIFY serverChanged)
  Q_PROPERTY(int boundPort READ boundPort NOTIFY serverChanged)
  Q_PROPERTY(QString serverError READ serverError NOTIFY serverChanged)
  Q_PROPERTY(bool hasServerError READ hasServerError NOTIFY serverChanged)
  Q_PROPERTY(QStringList localIps READ localIps NOTIFY localIpsChanged)
  // The address peers and browsers reach the server at (first local address,
  // bound port, scheme of the HTTPS setting); "" without a local address.
  Q_PROPERTY(QString receiveUrl READ receiveUrl NOTIFY receiveUrlChanged)
  Q_PROPERTY(bool multicastError READ multicastError NOTIFY multicastErrorChanged)
  Q_PROPERTY(zelvo::model::WebShareMode webShareMode READ webShareMode NOTIFY webShareChanged)
  Q_PROPERTY(QString webSharePin READ webSharePin NOTIFY webShareChanged)
  Q_PROPERTY(QString fingerprintShort READ fingerprintShort NOTIFY fingerprintShortChanged)

 public:
  explicit NetworkState(ZelvoStore& store);

  bool serverRunning() const { return serverRunning_; }
  int boundPort() const { return boundPort_; }
  QString serverError() const { return serverError_.value_or(QString()); }
  bool hasServerError() const { return serverError_.has_value(); }
  const std::optional<QString>& serverErrorText() const { return serverError_; }
  const QStringList& localIps() const { return localIps_; }
  QString receiveUrl() const;
  bool multicastError() const { return multicastError_; }
  WebShareMode webShareMode() const { return webShareMode_; }
  const QString& webSharePin() const { return webSharePin_; }
  const QString& fingerprintShort() const { return fingerprintShort_; }

  // Restarts the server and discovery with the current settings and share.
  Q_INVOKABLE void restartNetworkServices(bool announceAfterStart = true);
  // Starts the browser share of `mode` with `pin` exactly as typed (empty: no
  // PIN), and restarts the network services so the server serves it.
  Q_INVOKABLE void startWebShare(zelvo::model::WebShareMode mode, const QString& pin);
  // Ends the browser share, keeping `pin` as the share's PIN, and restarts.
  Q_INVOKABLE void stopWebShare(const QString& pin);
  // The address of the server at `ip` (the same rule as receiveUrl).
  Q_INVOKABLE QString receiveAddress(const QString& ip) const;

  // ---- for the store
  void setServer(bool running, int boundPort, const std::optional<QString>& error);
  void setServerRunning(bool running);
  void setBoundPort(int port);
  void setServerError(const std::optional<QString>& error);
  void setLocalIps(const QStringList& ips);
  void setMulticastError(bool failed);
  void setWebShare(WebShareMode mode, const QString& pin);
  void setFingerprintShort(const QString& text);
  void setUseHttps(bool https);

 signals:
  void serverChanged();
  void localIpsChanged();
  void receiveUrlChanged();
  void multicastErrorChanged();
  void webShareChanged();
  void fingerprintShortChanged();

 private:
  void tellReceiveUrl(const QString& before);

  ZelvoStore& store_;
  bool serverRunning_ = false;
  int boundPort_ = 3333;
  std::optional<QString> serverError_;
  QStringList localIps_;
  bool multicastError_ = false;
  WebShareMode webShareMode_ = WebShareMode::off;
  QString webSharePin_;
  QString fingerprintShort_;
  bool useHttps_ = false;
};

// `store.peers`: the nearby devices, favourites, scans and the PIN prompt.
class PeersState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::DeviceListModel* nearbyDevices READ nearbyDevices CONSTANT)
  Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
  Q_PROPERTY(int favoriteCount READ favoriteCount NOTIFY favoritesChanged)
  Q_PROPERTY(zelvo::PinPrompt* pinPrompt READ pinPrompt CONSTANT)

 public:
  explicit PeersState(ZelvoStore& store);

  DeviceListModel* nearbyDevices() const { return nearbyDevices_; }
  bool isScanning() const { return isScanning_; }
  int favoriteCount() const { return int(favorites_.size()); }
  PinPrompt* pinPrompt() const { return pinPrompt_; }
  const QList<FavoriteDevice>& favorites() const { return favorites_; }

  Q_INVOKABLE void scanNearbyDevices();
  // Registers with the address the user typed (IP, IP:port or #last part).
  Q_INVOKABLE void probeManualAddress(const QString& text);
  // Whether a favourite has this fingerprint, ignoring letter case. Rows of
  // nearbyDevices carry the same answer as their `favorite` role, which
  // follows changes.
  Q_INVOKABLE bool isFavorite(const QString& fingerprint) const;
  Q_INVOKABLE void toggleFavorite(const zelvo::PeerDevice& device);
  // Drops the PIN prompt (its sheet's Cancel).
  Q_INVOKABLE void clearPinPrompt();

  // ---- for the store
  void setScanning(bool scanning);
  void setFavorites(const QList<FavoriteDevice>& favorites);

 signals:
  void isScanningChanged();
  void favoritesChanged();

 private:
  ZelvoStore& store_;
  DeviceListModel* nearbyDevices_;
  PinPrompt* pinPrompt_;
  bool isScanning_ = false;
  QList<FavoriteDevice> favorites_;
};

// `store.transfers`: the incoming request and the transfer in progress.
class TransfersState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::ActiveTransfer* activeTransfer READ activeTransfer CONSTANT)
  Q_PROPERTY(zelvo::IncomingRequest* incomingRequest READ incomingRequest CONSTANT)

 public:
  explicit TransfersState(ZelvoStore& store);

  ActiveTransfer* activeTransfer() const { return activeTransfer_; }
  IncomingRequest* incomingRequest() const { return incomingRequest_; }

  // Accepts the ticked offers (declines when none is ticked) or declines.
  Q_INVOKABLE void respondToIncomingRequest(bool accept);
  // Ticks or unticks one offer: the only way an offer's `selected` changes.
  Q_INVOKABLE void setIncomingFileSelected(const QString& fileId, bool selected);
  // Sends the selection to the device, without a PIN or with one (the PIN
  // prompt's text, exactly as typed).
  Q_INVOKABLE void sendToDevice(const zelvo::PeerDevice& device);
  Q_INVOKABLE void sendToDevice(const zelvo::PeerDevice& device, const QString& pin);
  Q_INVOKABLE void cancelActiveTransfer();
  // Closes an ended transfer (its sheet's Done).
  Q_INVOKABLE void dismissActiveTransfer();

  // ---- for the store
  // The send half: sending, and the cancel of a send.
  void setSender(Sender* sender) { sender_ = sender; }

 private:
  ZelvoStore& store_;
  Sender* sender_ = nullptr;
  ActiveTransfer* activeTransfer_;
  IncomingRequest* incomingRequest_;
};

// `store.receiveHistory`: what this device received, newest first.
class HistoryState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::HistoryListModel* entries READ entries CONSTANT)

 public:
  explicit HistoryState(ZelvoStore& store);

  HistoryListModel* entries() const { return entries_; }

  // Removes the entry; the received file stays on disk.
  Q_INVOKABLE void deleteHistoryEntry(const QString& id);
  // Removes every entry; received files stay on disk.
  Q_INVOKABLE void clearHistory();

 private:
  ZelvoStore& store_;
  HistoryListModel* entries_;
};

// `store.window`: what the window as a whole shows and takes: the page, the
// drop target, the toast, the colour scheme, the texts, and the desktop's
// open, reveal and copy.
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
  explicit WindowState(ZelvoStore& store);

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
  Q_INVOKABLE void showToast(const QString& text);
  Q_INVOKABLE void applyThemeAppearance();
  // Puts the text on the clipboard and says so in a toast.
  Q_INVOKABLE void copyText(const QString& text);
  // Opens a received file with its application, or reveals it when that fails.
  Q_INVOKABLE void openFileOrReveal(const QString& path);
  Q_INVOKABLE void revealInFileManager(const QString& path);
  // Fills a text's placeholders: "%@" with the next argument, "%d" with the
  // next as a number ("%@ wants to send %d item(s)", ["Kitchen", "3"]).
  Q_INVOKABLE QString format(const QString& pattern, const QStringList& arguments) const;

  // ---- for the store
  void setCurrentTab(MainTab tab);
  void setDropTargetedFlag(bool targeted);
  void raiseDropDismissNonce();
  void setToast(const std::optional<QString>& message);
  void setColorScheme(bool systemIsDark, ColorScheme scheme);
  void setStrings(const AppStrings& strings);

 signals:
  void currentTabChanged();
  void isDropTargetedChanged();
  void dropDismissNonceChanged();
  void toastChanged();
  void colorSchemeChanged();
  void stringsChanged();

 private:
  ZelvoStore& store_;
  MainTab currentTab_ = MainTab::receive;
  bool isDropTargeted_ = false;
  int dropDismissNonce_ = 0;
  std::optional<QString> toast_;
  bool systemIsDark_ = false;
  ColorScheme scheme_ = ColorScheme::light;
  AppStrings strings_;
};

// `store.appSettings`: the user's settings, one property per field, and one
// operation per field that writes it through: published, stored, the theme
// applied again, and for the six fields the server and discovery read
// (alias, port, useHttps, receivePin, verifyChecksums, multicastGroup) the
// network services restarted. Writing the value already set writes again.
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
  explicit SettingsState(ZelvoStore& store);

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

  // ---- for the store
  // Whether the record changed.
  bool setRecord(const AppSettings& settings);
  void setStrings(const AppStrings& strings);

 signals:
  void changed();

 private:
  void write(const std::function<void(AppSettings&)>& change, bool restarts);

  ZelvoStore& store_;
  AppSettings settings_;
  AppStrings strings_;
  LanguageListModel* languageOptions_;
};

}  // namespace zelvo
