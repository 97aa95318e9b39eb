// GLib's headers name struct members `signals`, which Qt's keywords would
// turn into a macro: they come first.
#include <libsecret/secret.h>

#include "key_store.h"

#include "owner_only.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::platform {

namespace {

// The attributes the application's item has always been stored under. The
// schema's name is not matched, so items written by earlier versions are
// found; `type` tells how the secret text encodes the bytes.
const SecretSchema kSchema = {"org.qt.keychain",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Whether answers for the requests of one store are still wanted. A store
// that is destroyed drops its flag; requests in flight hold it and go quiet
// when they find it down.
struct Interest {
  bool wanted = true;
};

template <typename T>
struct GFree {
  void operator()(T* p) const { g_object_unref(p); }
};

// The errors that say there is no Secret Service here at all, rather than
// one that failed to answer.
bool meansNoService(const GError* error) {
  return error != nullptr && error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
          error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
          error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
          error->code == G_DBUS_ERROR_SPAWN_SERVICE_INVALID);
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  SecretServiceKeyStore(QString service, QString account)
      : service_(service.toUtf8()), account_(account.toUtf8()) {}
  // Requests are not cancelled: libsecret does not finish a cancelled prompt
  // cleanly, and the keyring daemon itself trips over one. They are left to
  // end (or not) on their own, and their answers go nowhere.
  ~SecretServiceKeyStore() override { interest_->wanted = false; }

  void read(ReadDone done, std::function<void()> waitingForUser) override {
    auto* request = new ReadRequest{
        interest_, std::move(done), std::move(waitingForUser), service_, account_, nullptr, {}};
    // The session bus first: without one there is nothing to ask, and the
    // Secret Service's own call would say so less plainly.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &ReadRequest::onBus, request);
  }

  void write(const QByteArray& secret, WriteDone done) override {
    auto* request =
        new WriteRequest{interest_, std::move(done), service_, account_, secret.toBase64()};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &WriteRequest::onBus, request);
  }

 private:
  struct ReadRequest {
    std::shared_ptr<Interest> interest;
    ReadDone done;
    std::function<void()> waitingForUser;
    QByteArray service;
    QByteArray account;
    SecretService* secrets;  // held from onService to the end
    std::unique_ptr<SecretItem, GFree<SecretItem>> item;

    // The request's last step: answers (if still wanted) and goes.
    void finish(ReadResult result) {
      if (secrets != nullptr) g_object_unref(secrets);
      if (interest->wanted) done(result);
      delete this;
    }

    static void onBus(GObject*, GAsyncResult* result, gpointer data) {
      auto* self = static_cast<ReadRequest*>(data);
      GError* error = nullptr;
      GDBusConnection* bus = g_bus_get_finish(result, &error);
      if (bus == nullptr) {
        g_clear_error(&error);
        self->finish({ReadStatus::noService, {}});
        return;
      }
      g_object_unref(bus);
      secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, &ReadRequest::onService, self);
    }

    static void onService(GObject*, GAsyncResult* result, gpointer data) {
      auto* self = static_cast<ReadRequest*>(data);
      GError* error = nullptr;
      self->secrets = secret_service_get_finish(result, &error);
      if (self->secrets == nullptr) {
        const bool none = meansNoService(error);
        g_clear_error(&error);
        self->finish({none ? ReadStatus::noService : ReadStatus::unavailable, {}});
        return;
      }
      GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
      g_hash_table_insert(attributes, const_cast<char*>("user"), self->account.data());
      g_hash_table_insert(attributes, const_cast<char*>("server"), self->service.data());
      // Locked items are listed too, without unlocking them: a locked item
      // is there, and must not read as missing.
      secret_service_search(self->secrets, &kSchema, attributes, SECRET_SEARCH_ALL, nullptr,
                            &ReadRequest::onSearch, self);
      g_hash_table_unref(attributes);
    }

    static void onSearch(GObject*, GAsyncResult* result, gpointer data) {
      auto* self = static_cast<ReadRequest*>(data);
      GError* error = nullptr;
      GList* items = secret_service_search_finish(self->secrets, result, &error);
      if (error != nullptr) {
        const bool none = meansNoService(error);
        g_clear_error(&error);
        g_list_free_full(items, g_object_unref);
        self->finish({none ? ReadStatus::noService : ReadStatus::unavailable, {}});
        return;
      }
      if (items == nullptr) {
        self->finish({ReadStatus::notFound, {}});
        return;
      }
      // An unlocked item if there is one; otherwise the first, to unlock.
      GList* chosen = items;
      for (GList* it = items; it != nullptr; it = it->next) {
        if (!secret_item_get_locked(SECRET_ITEM(it->data))) {
          chosen = it;
          break;
        }
      }
      self->item.reset(SECRET_ITEM(g_object_ref(chosen->data)));
      g_list_free_full(items, g_object_unref);
      if (!secret_item_get_locked(self->item.get())) {
        secret_item_load_secret(self->item.get(), nullptr, &ReadRequest::onSecret, self);
        return;
      }
      // The prompt this raises is answered whenever the user answers it.
      if (self->interest->wanted && self->waitingForUser) self->waitingForUser();
      GList* locked = g_list_append(nullptr, self->item.get());
      secret_service_unlock(self->secrets, locked, nullptr, &ReadRequest::onUnlock, self);
      g_list_free(locked);
    }

    static void onUnlock(GObject*, GAsyncResult* result, gpointer data) {
      auto* self = static_cast<ReadRequest*>(data);
      GError* error = nullptr;
      GList* unlocked = nullptr;
      const gint count = secret_service_unlock_finish(self->secrets, result, &unlocked, &error);
      g_list_free_full(unlocked, g_object_unref);
      g_clear_error(&error);
      if (count < 1) {
        // Refused, cancelled or failed: the item stays there, unread.
        self->finish({ReadStatus::unavailable, {}});
        return;
      }
      secret_item_load_secret(self->item.get(), nullptr, &ReadRequest::onSecret, self);
    }

    static void onSecret(GObject*, GAsyncResult* result, gpointer data) {
      auto* self = static_cast<ReadRequest*>(data);
      GError* error = nullptr;
      if (!secret_item_load_secret_finish(self->item.get(), result, &error)) {
        g_clear_error(&error);
        self->finish({ReadStatus::unavailable, {}});
        return;
      }
      SecretValue* value = secret_item_get_secret(self->item.get());
      if (value == nullptr) {
        self->finish({ReadStatus::unavailable, {}});
        return;
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      QByteArray secret(bytes, qsizetype(length));
      secret_value_unref(value);
      GHashTable* attributes = secret_item_get_attributes(self->item.get());
      const auto* type = static_cast<const char*>(g_hash_table_lookup(attributes, "type"));
      if (type != nullptr && qstrcmp(type, "base64") == 0) {
        auto decoded =
            QByteArray::fromBase64Encoding(secret, QByteArray::AbortOnBase64DecodingErrors);
        // Undecodable text is handed over as it is: the caller finds it
        // unreadable and treats it so.
        if (decoded) secret = std::move(decoded.decoded);
      }
      g_hash_table_unref(attributes);
      self->finish({ReadStatus::found, std::move(secret)});
    }
  };

  struct WriteRequest {
    std::shared_ptr<Interest> interest;
    WriteDone done;
    QByteArray service;
    QByteArray account;
    QByteArray encoded;

    void finish(bool stored) {
      if (interest->wanted) done(stored);
      delete this;
    }

    static void onBus(GObject*, GAsyncResult* result, gpointer data) {
      auto* self = static_cast<WriteRequest*>(data);
      GError* error = nullptr;
      GDBusConnection* bus = g_bus_get_finish(result, &error);
      if (bus == nullptr) {
        g_clear_error(&error);
        self->finish(false);
        return;
      }
      g_object_unref(bus);
      // Into the default collection, replacing the item of the same
      // attributes; creating or unlocking the collection may raise a prompt.
      secret_password_store(&kSchema, SECRET_COLLECTION_DEFAULT, self->service.constData(),
                            self->encoded.constData(), nullptr, &WriteRequest::onStored, self,
                            "user", self->account.constData(), "server", self->service.constData(),
                            "type", "base64", nullptr);
    }

    static void onStored(GObject*, GAsyncResult* result, gpointer data) {
      auto* self = static_cast<WriteRequest*>(data);
      GError* error = nullptr;
      const bool stored = secret_password_store_finish(result, &error) != FALSE;
      g_clear_error(&error);
      self->finish(stored);
    }
  };

  QByteArray service_;
  QByteArray account_;
  std::shared_ptr<Interest> interest_ = std::make_shared<Interest>();
};

}  // namespace

std::unique_ptr<KeyStore> makeSecretServiceKeyStore(const QString& service,
                                                    const QString& account) {
  return std::make_unique<SecretServiceKeyStore>(service, account);
}

std::unique_ptr<KeyStore> makeSystemSecretService() {
  return makeSecretServiceKeyStore(QStringLiteral("Zelvo"), QStringLiteral("device-private-key"));
}

KeyFile::KeyFile(QString path) : path_(std::move(path)) {}

KeyStore::ReadResult KeyFile::read() const {
  using ReadStatus = KeyStore::ReadStatus;
  const QByteArray native = QFile::encodeName(path_);
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return {errno == ENOENT ? ReadStatus::notFound : ReadStatus::unavailable, {}};
  }
  KeyStore::ReadResult result{ReadStatus::unavailable, {}};
  struct stat info {};
  // A key file someone else owns, or something other than a plain file,
  // is not ours to trust.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    if ((info.st_mode & 077) != 0) ::fchmod(fd, 0600);
    QByteArray secret;
    char buffer[4096];
    bool failed = false;
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      secret.append(buffer, n);
    }
    if (!failed) {
      result = secret.isEmpty() ? KeyStore::ReadResult{ReadStatus::notFound, {}}
                                : KeyStore::ReadResult{ReadStatus::found, secret};
    }
  }
  ::close(fd);
  return result;
}

bool KeyFile::write(const QByteArray& secret) const {
  if (!makeOwnerOnlyFolder(QFileInfo(path_).absolutePath())) return false;
  return writeOwnerOnlyFile(path_, secret);
}

bool KeyFile::remove() const {
  return ::unlink(QFile::encodeName(path_).constData()) == 0 || errno == ENOENT;
}

std::optional<QString> KeyFile::setAside(const QString& why) const {
  return moveAside(path_, why);
}

QString defaultKeyFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/zelvo/device-key.pem");
}

}  // namespace zelvo::platform
