#include "identity/device_identity.h"

#include "platform/key_material.h"
#include "platform/user_defaults.h"

#include <QLoggingCategory>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace zelvo {

namespace {

Q_LOGGING_CATEGORY(lcIdentity, "zelvo.identity")

namespace key {
const QString publicKey = QStringLiteral("sec_public_key");
const QString certificate = QStringLiteral("sec_cert");
const QString fingerprint = QStringLiteral("sec_fingerprint");
const QString legacyPrivateKey = QStringLiteral("sec_private_key");
}  // namespace key

const QString kErrorDomain = QStringLiteral("Zelvo");

using ReadStatus = platform::KeyStore::ReadStatus;

QString textMember(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

// A random UUID in upper case: the stand-in fingerprint of a device without
// an identity.
QString randomFingerprint() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Keys compared as what they are, not as texts: the same key may be laid out
// differently by whoever wrote it.
bool sameKey(const QString& a, const QString& b) {
  const QString left = platform::readKeyMaterial(a.toLatin1()).privateKey;
  return !left.isEmpty() && left == platform::readKeyMaterial(b.toLatin1()).privateKey;
}

QByteArray bundleOf(const SecurityContext& context) {
  return platform::keyBundle(context.privateKey, context.publicKey, context.certificate);
}

SecurityContext contextOf(const platform::KeyMaterial& material) {
  return {material.privateKey, material.publicKey, material.certificate, material.fingerprint};
}

}  // namespace

GeneratedIdentity parseGeneratedIdentity(const QByteArray& text) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text.constData(), text.constData() + text.size());
  } catch (const nlohmann::json::parse_error& error) {
    return {std::nullopt,
            AppError{QStringLiteral("JSON"), error.id, QString::fromUtf8(error.what())}};
  }
  if (!json.is_object()) {
    return {std::nullopt,
            AppError{kErrorDomain, 1, QStringLiteral("Invalid certificate response")}};
  }
  if (const auto it = json.find("error"); it != json.end() && it->is_string()) {
    return {std::nullopt,
            AppError{kErrorDomain, 2, QString::fromStdString(it->get<std::string>())}};
  }
  return {SecurityContext{textMember(json, "privateKey"), textMember(json, "publicKey"),
                          textMember(json, "certificate"), textMember(json, "fingerprint")},
          {}};
}

DeviceIdentity::DeviceIdentity(std::shared_ptr<platform::UserDefaults> settings,
                               std::shared_ptr<platform::KeyFile> keyFile,
                               std::shared_ptr<platform::KeyStore> secretService,
                               IdentityGenerator generate, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      keyFile_(std::move(keyFile)),
      secretService_(std::move(secretService)),
      generate_(std::move(generate)) {
  wait_.setSingleShot(true);
  wait_.setInterval(serviceWaitMs);
  connect(&wait_, &QTimer::timeout, this, &DeviceIdentity::runTemporarily);
}

DeviceIdentity::~DeviceIdentity() {
  close();
  *alive_ = false;
}

void DeviceIdentity::load() {
  loading_ = true;
  readSettings();
  const platform::KeyStore::ReadResult file = keyFile_->read();
  fileStatus_ = file.status;
  fileBytes_ = file.secret;
  legacyKey_ = settings_->text(key::legacyPrivateKey).value_or(QString());

  if (const auto atHand = identityAtHand()) adoptStored(atHand->first, atHand->second);

  if (secretService_) {
    secretService_->read(
        [this, alive = alive_](const platform::KeyStore::ReadResult& result) {
          if (*alive) onServiceRead(result);
        },
        // A person will answer, in seconds or never: the start goes on now.
        [this, alive = alive_] {
          if (*alive) runTemporarily();
        });
  } else {
    onServiceRead({ReadStatus::noService, {}});
  }
  // The wait counts from the moment the event loop runs: the answer can only
  // arrive through it, and a start-up that takes long before its loop runs
  // (loading the window) must not use up the service's time.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (state_ == State::waiting && !closed_) wait_.start();
      },
      Qt::QueuedConnection);
  loading_ = false;
}

void DeviceIdentity::runTemporarily() {
  wait_.stop();
  // A key being made for the identity to keep ends the wait by itself.
  if (state_ != State::waiting || closed_ || makingStored_) return;
  useTemporary();
}

void DeviceIdentity::close() {
  if (closed_) return;
  closed_ = true;
  wait_.stop();
}

void DeviceIdentity::readSettings() {
  stored_.publicKey = settings_->text(key::publicKey).value_or(QString());
  stored_.certificate = settings_->text(key::certificate).value_or(QString());
  stored_.fingerprint = platform::certificateFingerprint(stored_.certificate);
}

std::optional<SecurityContext> DeviceIdentity::withSettingsCertificate(
    const QString& privateKey) const {
  if (stored_.fingerprint.isEmpty() ||
      !platform::keyMatchesCertificate(privateKey, stored_.certificate)) {
    return std::nullopt;
  }
  const platform::KeyMaterial key = platform::readKeyMaterial(privateKey.toLatin1());
  QString publicKey = stored_.publicKey;
  if (publicKey.isEmpty()) publicKey = key.publicKey;
  return SecurityContext{key.privateKey, publicKey,
                         platform::readKeyMaterial(stored_.certificate.toLatin1()).certificate,
                         stored_.fingerprint};
}

std::optional<std::pair<SecurityContext, DeviceIdentity::Source>> DeviceIdentity::identityAtHand()
    const {
  if (fileStatus_ == ReadStatus::found) {
    const platform::KeyMaterial file = platform::readKeyMaterial(fileBytes_);
    if (file.complete() &&
        (stored_.fingerprint.isEmpty() || file.fingerprint == stored_.fingerprint)) {
      return std::pair{contextOf(file), Source::keyFile};
    }
    if (file.certificate.isEmpty()) {
      if (auto context = withSettingsCertificate(file.privateKey)) {
        return std::pair{*context, Source::keyFile};
      }
    }
  }
  if (!legacyKey_.isEmpty()) {
    if (auto context = withSettingsCertificate(legacyKey_)) {
      return std::pair{*context, Source::legacySetting};
    }
  }
  return std::nullopt;
}

void DeviceIdentity::onServiceRead(const platform::KeyStore::ReadResult& result) {
  if (closed_) return;
  serviceAnswer_ = result;
  if (state_ == State::stored) {
    keepInStores();
    return;
  }
  decideWithService();
}

platform::KeyMaterial DeviceIdentity::serviceKeys() const {
  const platform::KeyStore::ReadResult& answer = *serviceAnswer_;
  return answer.status == ReadStatus::found ? platform::readKeyMaterial(answer.secret)
                                            : platform::KeyMaterial{};
}

platform::KeyMaterial DeviceIdentity::fileKeys() const {
  return fileStatus_ == ReadStatus::found ? platform::readKeyMaterial(fileBytes_)
                                          : platform::KeyMaterial{};
}

void DeviceIdentity::decideWithService() {
  const platform::KeyStore::ReadResult& answer = *serviceAnswer_;
  const platform::KeyMaterial service = serviceKeys();
  const platform::KeyMaterial file = fileKeys();

  // The identity the settings name, wherever its key is.
  if (service.complete() && !stored_.fingerprint.isEmpty() &&
      service.fingerprint == stored_.fingerprint) {
    adoptStored(contextOf(service), Source::secretService);
    return;
  }
  if (!service.privateKey.isEmpty() && service.certificate.isEmpty()) {
    if (auto context = withSettingsCertificate(service.privateKey)) {
      adoptStored(*context, Source::secretService);
      return;
    }
  }

  // Another whole identity replaces the one the settings name only once the
  // service has said what it holds: until then the named one may be there.
  const bool answered = answer.status == ReadStatus::found || answer.status == ReadStatus::notFound;
  if (stored_.fingerprint.isEmpty() || answered) {
    if (file.complete()) {
      adoptStored(contextOf(file), Source::keyFile);
      return;
    }
    if (service.complete()) {
      adoptStored(contextOf(service), Source::secretService);
      return;
    }
  }

  // No usable identity anywhere. A new one is made only where no key can
  // have been missed: the service answered, or there is none and the
  // settings name no identity whose key it might hold on another day. A key
  // file that cannot be read at all (not ours, no access) may hold it too.
  const bool keyKnownMissing =
      fileStatus_ != ReadStatus::unavailable &&
      (answered || (answer.status == ReadStatus::noService && stored_.fingerprint.isEmpty()));
  if (keyKnownMissing) {
    makeNewIdentity();
  } else if (state_ == State::waiting) {
    useTemporary();
  }
}

void DeviceIdentity::adoptStored(const SecurityContext& context, Source source) {
  wait_.stop();
  source_ = source;
  generationError_.reset();
  writeSettings(context);
  if (source != Source::secretService) {
    // The key lives in the file until the service has taken it, so that it
    // outlives a crash, a kill or a prompt nobody answers.
    if (keepInFile(context)) forgetLegacyKey();
  } else if (!legacyKey_.isEmpty() && sameKey(legacyKey_, context.privateKey)) {
    forgetLegacyKey();
  }
  setState(State::stored, context, !loading_);
  if (serviceAnswer_) keepInStores();
}

void DeviceIdentity::generate(std::function<void(const GeneratedIdentity&)> then) {
  if (!runner_) {
    then(parseGeneratedIdentity(generate_ ? generate_() : QByteArray()));
    return;
  }
  IdentityGenerator generator = generate_ ? generate_ : IdentityGenerator([] { return QByteArray(); });
  runner_(std::move(generator), [this, alive = alive_, then = std::move(then)](const QByteArray& text) {
    if (*alive && !closed_) then(parseGeneratedIdentity(text));
  });
}

void DeviceIdentity::makeNewIdentity() {
  if (makingStored_) return;
  makingStored_ = true;
  wait_.stop();
  generate([this](const GeneratedIdentity& made) {
    makingStored_ = false;
    // The service handed over the stored identity meanwhile.
    if (state_ == State::stored) return;
    if (!made.context) {
      qCWarning(lcIdentity) << "no device identity could be made; running with a temporary "
                               "fingerprint:"
                            << made.error.description;
      generationError_ = made.error;
      setState(State::temporary, SecurityContext{{}, {}, {}, randomFingerprint()}, !loading_);
      return;
    }
    const SecurityContext& context = *made.context;
    source_ = Source::made;
    generationError_.reset();
    // The key goes to the file first, so that it outlives a crash, a kill or
    // a prompt nobody answers; the service takes it over when it can. Where
    // not even the file takes it, nothing is kept: a certificate whose key is
    // nowhere would be an identity that cannot be used.
    if (!keepInFile(context)) {
      setState(State::temporary, context, !loading_);
      return;
    }
    writeSettings(context);
    forgetLegacyKey();
    setState(State::stored, context, !loading_);
    keepInStores();
  });
}

void DeviceIdentity::useTemporary() {
  wait_.stop();
  if (makingTemporary_) return;
  makingTemporary_ = true;
  generate([this](const GeneratedIdentity& made) {
    makingTemporary_ = false;
    // An identity came meanwhile (the service answered, or one was made).
    if (state_ != State::waiting) return;
    if (made.context) {
      generationError_.reset();
      setState(State::temporary, *made.context, !loading_);
    } else {
      generationError_ = made.error;
      setState(State::temporary, SecurityContext{{}, {}, {}, randomFingerprint()}, !loading_);
    }
    qCWarning(lcIdentity) << "the stored device identity cannot be read now; running with a "
                             "temporary one until it can";
  });
}

void DeviceIdentity::keepInStores() {
  if (state_ != State::stored || !serviceAnswer_ || closed_) return;
  const SecurityContext context = context_;
  const platform::KeyStore::ReadResult& answer = *serviceAnswer_;
  const platform::KeyMaterial inService = serviceKeys();
  const platform::KeyMaterial inFile = fileKeys();

  const bool serviceHasOurKey =
      !inService.privateKey.isEmpty() && sameKey(inService.privateKey, context.privateKey);
  const bool serviceHasWhole =
      serviceHasOurKey && inService.complete() && inService.fingerprint == context.fingerprint;

  if (serviceHasWhole) {
    // The service keeps it all: a copy in the file is no longer needed, and
    // what cannot be read there goes out of the way.
    if (!inFile.privateKey.isEmpty() && sameKey(inFile.privateKey, context.privateKey)) {
      keyFile_->remove();
      fileStatus_ = ReadStatus::notFound;
      fileBytes_.clear();
    } else if (fileStatus_ == ReadStatus::found && inFile.privateKey.isEmpty()) {
      keyFile_->setAside(QStringLiteral("unreadable"));
      fileStatus_ = ReadStatus::notFound;
      fileBytes_.clear();
    }
    forgetLegacyKey();
    return;
  }

  const bool serviceHoldsOtherKey = !inService.privateKey.isEmpty() && !serviceHasOurKey;
  const bool serviceCanTake =
      (answer.status == ReadStatus::notFound || answer.status == ReadStatus::found) &&
      !serviceHoldsOtherKey;
  if (serviceHoldsOtherKey) {
    qCWarning(lcIdentity) << "the Secret Service keeps another device key; it is left as it is "
                             "and this identity stays in the key file";
  }
  if (!serviceCanTake) {
    // The file keeps it (the service is not there, cannot answer, or holds
    // another key that is not ours to replace).
    if (source_ == Source::secretService) return;
    if (keepInFile(context)) forgetLegacyKey();
    return;
  }
  if (serviceWriteSent_) return;
  serviceWriteSent_ = true;
  const QByteArray bundle = bundleOf(context);
  // The file keeps the key until the service has confirmed it.
  if (!serviceHasOurKey && source_ != Source::secretService) keepInFile(context);
  secretService_->write(
      bundle, [this, alive = alive_, context, bundle, serviceHasOurKey](bool stored) {
        if (!*alive || closed_) return;
        if (!stored) {
          // Refused or cancelled: the file keeps the key, unless the service
          // held it already (only the certificate was to be added there).
          if (!serviceHasOurKey && keepInFile(context)) forgetLegacyKey();
          return;
        }
        serviceAnswer_ = platform::KeyStore::ReadResult{ReadStatus::found, bundle};
        forgetLegacyKey();
        const platform::KeyStore::ReadResult file = keyFile_->read();
        if (file.status == ReadStatus::found &&
            sameKey(platform::readKeyMaterial(file.secret).privateKey, context.privateKey)) {
          keyFile_->remove();
        }
        fileStatus_ = ReadStatus::notFound;
        fileBytes_.clear();
      });
}

void DeviceIdentity::writeSettings(const SecurityContext& context) {
  auto& d = *settings_;
  bool changed = false;
  const std::pair<const QString&, const QString&> values[] = {
      {key::publicKey, context.publicKey},
      {key::certificate, context.certificate},
      {key::fingerprint, context.fingerprint},
  };
  for (const auto& [name, value] : values) {
    if (d.text(name) != value) {
      d.setText(name, value);
      changed = true;
    }
  }
  if (changed) d.sync();
  stored_.publicKey = context.publicKey;
  stored_.certificate = context.certificate;
  stored_.fingerprint = platform::certificateFingerprint(context.certificate);
}

bool DeviceIdentity::keepInFile(const SecurityContext& context) {
  const QByteArray bundle = bundleOf(context);
  if (fileStatus_ == ReadStatus::found && fileBytes_ == bundle) return true;
  const platform::KeyMaterial inFile = fileStatus_ == ReadStatus::found
                                           ? platform::readKeyMaterial(fileBytes_)
                                           : platform::KeyMaterial{};
  if (inFile.complete() && sameKey(inFile.privateKey, context.privateKey) &&
      inFile.fingerprint == platform::certificateFingerprint(context.certificate)) {
    return true;
  }
  // Whatever else is there (a key of another identity, text that cannot be
  // read) is kept aside, never written over.
  if (fileStatus_ != ReadStatus::notFound &&
      !(!inFile.privateKey.isEmpty() && sameKey(inFile.privateKey, context.privateKey))) {
    if (!keyFile_->setAside(QStringLiteral("replaced"))) return false;
  }
  if (!keyFile_->write(bundle)) {
    qCWarning(lcIdentity) << "the device key cannot be written to" << keyFile_->path();
    return false;
  }
  fileStatus_ = ReadStatus::found;
  fileBytes_ = bundle;
  return true;
}

void DeviceIdentity::forgetLegacyKey() {
  if (!settings_->contains(key::legacyPrivateKey)) return;
  settings_->remove(key::legacyPrivateKey);
  settings_->sync();
  legacyKey_.clear();
}

void DeviceIdentity::setState(State state, const SecurityContext& context, bool tell) {
  const bool different = state != state_ || context != context_;
  state_ = state;
  context_ = context;
  if (different && tell) emit changed();
}

}  // namespace zelvo
