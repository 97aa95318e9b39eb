// The device identity: the certificate whose fingerprint names this device to
// its peers, and its private key.
//
// Where it is kept: the key, with the public key and the certificate beside
// it, in the desktop's Secret Service, or in an owner-only file while the
// service cannot take it; the public parts also in the settings file (under
// `sec_public_key`, `sec_cert`, `sec_fingerprint`), where they always were.
// Keeping the certificate with the key lets the identity outlive a lost
// settings file.
//
// The rules that keep peers' favourites and pinned sends working:
// - A store that cannot answer is not a store that holds nothing. A new
//   identity is made only when no key can be found where one could be: the
//   Secret Service said it holds none (or there is none, and the settings
//   name no identity), and neither the key file nor the earlier settings key
//   holds a usable one. While the service cannot answer, the device runs with
//   a temporary identity that is stored nowhere, and the stored one is used
//   again as soon as it can be read.
// - A key that cannot be read (or does not belong to its certificate) never
//   replaces one that can, and a key is never written over a different
//   readable key in the Secret Service.
// - Nothing waits on the Secret Service: what the settings and the key file
//   hold is decided at once; the service's answer comes whenever it comes
//   (its unlock prompt may be answered late, or never).
#pragma once

#include "model/models.h"
#include "platform/key_material.h"
#include "platform/key_store.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace zelvo {

namespace platform {
class UserDefaults;
}  // namespace platform

// An error as the caller shows or logs it: a domain ("Zelvo" for our own), a
// code and a description.
struct AppError {
  QString domain;
  int code = 0;
  QString description;
};

// Makes a new identity and returns the engine's JSON text for it.
using IdentityGenerator = std::function<QByteArray()>;
// Runs a generator somewhere else (making an RSA key takes long) and hands
// its text to the callback on the caller's thread; never calls it when the
// work was dropped.
using GenerationRunner =
    std::function<void(IdentityGenerator generate, std::function<void(QByteArray)> done)>;

// The engine's answer to a request for a new identity: the identity, or the
// error (domain "Zelvo" code 1 for an answer that is no object, code 2 with
// the engine's own text, or the JSON parser's error).
struct GeneratedIdentity {
  std::optional<SecurityContext> context;
  AppError error;
};
GeneratedIdentity parseGeneratedIdentity(const QByteArray& text);

class DeviceIdentity : public QObject {
  Q_OBJECT

 public:
  enum class State {
    // The key is with the Secret Service, which has not answered yet, or a
    // new key is being made (by the generation runner).
    waiting,
    // The stored identity (found, or made now and kept).
    stored,
    // An identity for this run only, stored nowhere.
    temporary,
  };

  // How long the start of the network services waits for a Secret Service
  // that neither answers nor asks the user anything before it goes on with a
  // temporary identity. An unlocked service answers in milliseconds, a few
  // seconds on a desktop busy starting up; one that asks the user to unlock
  // it is not waited for at all.
  static constexpr int serviceWaitMs = 10000;

  // `secretService` may be null: this desktop has none.
  DeviceIdentity(std::shared_ptr<platform::UserDefaults> settings,
                 std::shared_ptr<platform::KeyFile> keyFile,
                 std::shared_ptr<platform::KeyStore> secretService, IdentityGenerator generate,
                 QObject* parent = nullptr);
  ~DeviceIdentity() override;

  // Where new keys are made; without a runner (the default) they are made
  // on the calling thread, inside the call that needs them. Set before load().
  void setGenerationRunner(GenerationRunner runner) { runner_ = std::move(runner); }

  // Decides what can be decided at once: after it returns, state() is stored
  // or temporary when neither needs the Secret Service nor a key made by a
  // runner, and waiting while its answer (or the new key) is awaited. Asks the service in either case (to read the key,
  // or to take over a key kept in the file). Waiting ends with a temporary
  // identity as soon as the service asks the user to unlock it, or after
  // serviceWaitMs counted from when the event loop runs. Later changes are
  // told by `changed`. Call once.
  void load();
  // Stops waiting: a temporary identity until the service answers.
  void runTemporarily();
  // The application ends: answers still pending are dropped.
  void close();

  State state() const { return state_; }
  // The identity to use; empty while waiting.
  const SecurityContext& context() const { return context_; }
  // Why no new identity could be made (the context then has no keys and a
  // random stand-in fingerprint).
  const std::optional<AppError>& generationError() const { return generationError_; }

 signals:
  // state() or context() changed after load() returned.
  void changed();

 private:
  enum class Source { keyFile, legacySetting, secretService, made };
  struct Settings {
    QString publicKey;
    QString certificate;
    QString fingerprint;  // of the certificate, when it can be read
  };

  void readSettings();
  // The identity the key file or the earlier settings key gives for the
  // settings' certificate (or, without one, a whole one in the key file).
  std::optional<std::pair<SecurityContext, Source>> identityAtHand() const;
  void onServiceRead(const platform::KeyStore::ReadResult& result);
  void decideWithService();
  void adoptStored(const SecurityContext& context, Source source);
  void makeNewIdentity();
  void useTemporary();
  // Makes a key (see setGenerationRunner) and hands on what came of it.
  void generate(std::function<void(const GeneratedIdentity&)> then);
  // Puts the identity in use where it belongs, once the service's answer is
  // known: into the service unless it holds another readable key, out of the
  // file once the service has it.
  void keepInStores();
  // The keys the service's answer and the key file hold (empty when they
  // hold none); needs the service's answer.
  platform::KeyMaterial serviceKeys() const;
  platform::KeyMaterial fileKeys() const;
  void writeSettings(const SecurityContext& context);
  bool keepInFile(const SecurityContext& context);
  void forgetLegacyKey();
  // An identity from a key and the settings' certificate, if they belong together.
  std::optional<SecurityContext> withSettingsCertificate(const QString& privateKey) const;
  void setState(State state, const SecurityContext& context, bool tell);

  std::shared_ptr<platform::UserDefaults> settings_;
  std::shared_ptr<platform::KeyFile> keyFile_;
  std::shared_ptr<platform::KeyStore> secretService_;
  IdentityGenerator generate_;
  GenerationRunner runner_;

  Settings stored_;
  QByteArray fileBytes_;
  platform::KeyStore::ReadStatus fileStatus_ = platform::KeyStore::ReadStatus::notFound;
  QString legacyKey_;
  // The service's answer, once it came (noService at once without one).
  std::optional<platform::KeyStore::ReadResult> serviceAnswer_;

  State state_ = State::waiting;
  SecurityContext context_;
  Source source_ = Source::made;
  std::optional<AppError> generationError_;
  bool loading_ = false;  // inside load(): no `changed`
  bool closed_ = false;
  // Answers from the key stores come through callbacks that may outlive this
  // object; they look here first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool serviceWriteSent_ = false;
  // A key being made for the identity to keep, or for a temporary one.
  bool makingStored_ = false;
  bool makingTemporary_ = false;
  QTimer wait_;
};

}  // namespace zelvo
