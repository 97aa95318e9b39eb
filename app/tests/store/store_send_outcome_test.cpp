// What a send leaves behind once it ends, over the scripted engine with the
// uploads held in the middle: the identity that had to wait for the transfers
// under way, and the selection a send that went through clears, whatever
// transfer is shown by then.
#include "scripted_store_fixture.hpp"

#include "../core/test_support.h"
#include "identity/device_identity.h"
#include "platform/key_material.h"

#include <zelvo.h>

#include <cctype>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

using namespace zelvo;
using namespace store_test;
using nlohmann::json;
using KeyStoreMode = zelvo::testing::MemoryKeyStore::Mode;

namespace {

std::string offer(const std::string& session) {
  return json{{"type", "prepareUpload"},
              {"sessionId", session},
              {"ip", "192.168.1.42"},
              {"alias", "Léa"},
              {"files", {{"r", {{"id", "r"}, {"fileName", "r.txt"}, {"size", 3}, {"fileType", "other"}}}}}}
      .dump();
}

std::string sessionEnd(const std::string& session) {
  return json{{"type", "sessionEnd"}, {"sessionId", session}, {"reason", "finished"}}.dump();
}

PeerDevice peer() {
  PeerDevice device;
  device.alias = "Office PC";
  device.fingerprint = "PEER";
  device.channels = {{"192.168.1.7", 53317, ProtocolMode::http, "untested"}};
  return device;
}

SelectedSendItem note(const QString& id) {
  return SelectedSendItem{id, "note", 5, "text", "text/plain", std::nullopt, QString("hello"),
                          std::nullopt, false};
}

// A store whose sends the peer accepts, and whose uploads the test may hold.
class SendOutcome : public StoreScripted {
 public:
  void acceptEverySend(const std::string& uploadResult = "{}") {
    std::lock_guard lock(script_.mutex);
    script_.prepareUploadResult = R"({"sessionId":"P","files":{"A":"t"}})";
    script_.uploadResult = uploadResult;
  }
  void holdUploads(bool hold) {
    {
      std::lock_guard lock(script_.mutex);
      script_.holdUploads = hold;
    }
    script_.changed.notify_all();
  }
  std::size_t count(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& call : calls()) n += call.rfind(prefix, 0) == 0;
    return n;
  }
  // Starts a send of one text and waits until its upload is under way.
  void sendUntilTheUpload(ZelvoStore& store) {
    const std::size_t uploads = count("send_upload_file");
    ZelvoStoreTesting::setSelectedItems(store, {note("A")});
    store.sendToDevice(peer(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return count("send_upload_file") > uploads; }));
  }
  // Waits until the send's pipeline has ended and told the store (its last
  // word frees the store of its cancel token).
  void untilTheSendEnded(const ZelvoStore& store) {
    ASSERT_TRUE(waitUntil([&] { return ZelvoStoreTesting::sendCancelToken(store) == -1; }));
  }
  void serverEvent(ZelvoStore& store, const std::string& event) {
    fire(store.serverHandle(), event);
  }
  void receiveAccepted(ZelvoStore& store, const std::string& session) {
    serverEvent(store, offer(session));
    ASSERT_TRUE(waitUntil([&] {
      const auto& shown = store.activeTransfer();
      return shown && shown->isReceiving && shown->sessionId == QString::fromStdString(session);
    }));
  }
};

// ---------------------------------------------------------------------------
// The identity the Secret Service hands over late

struct LateIdentityCase {
  const char* name;
  AppSettings settings;
  // What runs before the key store answers: a transfer put under way, or
  // one run to its end.
  std::function<void(SendOutcome&, ZelvoStore&)> before;
  // Ends what `before` left under way; null when nothing is.
  std::function<void(SendOutcome&, ZelvoStore&)> end;
};

void PrintTo(const LateIdentityCase& c, std::ostream* out) { *out << c.name; }

class LateIdentity : public SendOutcome, public ::testing::WithParamInterface<LateIdentityCase> {
 protected:
  void SetUp() override {
    SendOutcome::SetUp();
    char* text = zelvo_generate_security_context();
    ASSERT_NE(text, nullptr);
    stored_ = *parseGeneratedIdentity(QByteArray(text)).context;
    zelvo_free_string(text);
    // An earlier launch kept the identity: its public parts in the settings,
    // its key with the Secret Service, which now waits for its unlock prompt.
    installation_.defaults->setText(QStringLiteral("sec_public_key"), stored_.publicKey);
    installation_.defaults->setText(QStringLiteral("sec_cert"), stored_.certificate);
    installation_.defaults->setText(QStringLiteral("sec_fingerprint"), stored_.fingerprint);
    ASSERT_TRUE(installation_.defaults->sync());
    service_ = std::make_shared<zelvo::testing::MemoryKeyStore>();
    service_->secret =
        platform::keyBundle(stored_.privateKey, stored_.publicKey, stored_.certificate);
    service_->mode = KeyStoreMode::prompting;
    prefs_ = std::make_shared<AppPreferences>(
        installation_.defaults, installation_.keyFile, service_,
        [] { return ZelvoBridge::takeText(ZelvoBridge::engine().generate_security_context()); });
  }

  // The user unlocks the key store: it answers with the stored identity.
  void keyStoreAnswers() {
    service_->mode = KeyStoreMode::answers;
    service_->release();
    ASSERT_TRUE(waitUntil([&] { return service_->heldReads.empty() && service_->reads > 0; }));
    for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();
  }
  QString servedFingerprint() {
    std::lock_guard lock(script_.mutex);
    return script_.serverConfigs.back().value("fingerprint").toString();
  }
  bool servesStoredIdentity(const ZelvoStore& store) {
    return store.ownFingerprint() == stored_.fingerprint &&
           servedFingerprint() == stored_.fingerprint && store.serverHandle() > 0;
  }

  SecurityContext stored_;
  std::shared_ptr<zelvo::testing::MemoryKeyStore> service_;
};

AppSettings lateSettings(QuickSaveMode quickSave) {
  AppSettings settings = settingsWith("Scripted", 47000);
  settings.quickSave = quickSave;
  return settings;
}

TEST_P(LateIdentity, IsTakenAsSoonAsNoTransferIsUnderWay) {
  const LateIdentityCase& c = GetParam();
  ZelvoStore& store = start(c.settings);
  ASSERT_EQ(store.ownFingerprint(), "OWNFINGERPRINT") << "a temporary identity while the store waits";
  ASSERT_EQ(servedFingerprint(), "OWNFINGERPRINT");

  c.before(*this, store);
  const std::uint64_t generation = ZelvoStoreTesting::networkGeneration(store);
  keyStoreAnswers();
  if (c.end) {
    // A restart now would cut the transfer off: the identity waits.
    EXPECT_EQ(ZelvoStoreTesting::networkGeneration(store), generation);
    EXPECT_EQ(store.ownFingerprint(), "OWNFINGERPRINT");
    c.end(*this, store);
  }
  EXPECT_TRUE(waitUntil([&] { return servesStoredIdentity(store); }))
      << "served " << servedFingerprint().toStdString();
  EXPECT_EQ(store.fingerprintShort().toStdString(), stored_.fingerprint.left(8).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    StoreScripted, LateIdentity,
    ::testing::Values(
        LateIdentityCase{"nothing under way", lateSettings(QuickSaveMode::off),
                         [](SendOutcome&, ZelvoStore&) {}, nullptr},
        LateIdentityCase{"a send that ended before",
                         lateSettings(QuickSaveMode::off),
                         [](SendOutcome& t, ZelvoStore& store) {
                           t.acceptEverySend();
                           t.sendUntilTheUpload(store);
                           t.untilTheSendEnded(store);
                           ASSERT_EQ(store.activeTransfer()->status, SessionStatus::finished);
                         },
                         nullptr},
        LateIdentityCase{"a send in the middle of its upload",
                         lateSettings(QuickSaveMode::off),
                         [](SendOutcome& t, ZelvoStore& store) {
                           t.acceptEverySend();
                           t.holdUploads(true);
                           t.sendUntilTheUpload(store);
                         },
                         [](SendOutcome& t, ZelvoStore& store) {
                           t.holdUploads(false);
                           t.untilTheSendEnded(store);
                         }},
        LateIdentityCase{"a request waiting for the user",
                         lateSettings(QuickSaveMode::off),
                         [](SendOutcome& t, ZelvoStore& store) {
                           t.serverEvent(store, offer("R"));
                           ASSERT_TRUE(waitUntil(
                               [&] { return store.transfers()->incomingRequest()->active(); }));
                         },
                         [](SendOutcome&, ZelvoStore& store) {
                           store.transfers()->respondToIncomingRequest(false);
                         }},
        LateIdentityCase{"a receive under way",
                         lateSettings(QuickSaveMode::on),
                         [](SendOutcome& t, ZelvoStore& store) { t.receiveAccepted(store, "R"); },
                         [](SendOutcome& t, ZelvoStore& store) {
                           t.serverEvent(store, sessionEnd("R"));
                         }}),
    [](const ::testing::TestParamInfo<LateIdentityCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// ---------------------------------------------------------------------------
// The selection after a send, with a receive shown meanwhile

TEST_F(SendOutcome, TheSendsOutcomeDecidesTheSelectionWhileAReceiveIsShown) {
  struct Case {
    const char* name;
    SendMode mode;
    std::string uploadResult;
    bool cleared;
  };
  const Case cases[] = {
      {"went through, clear after send", SendMode::single, "{}", true},
      {"went through, keep selection", SendMode::multiple, "{}", false},
      {"an upload failed", SendMode::single, R"({"error":"Connection reset"})", false},
      {"cancelled", SendMode::single, R"({"error":"Cancelled","cancelled":true})", false},
  };
  ZelvoStore& store = start(lateSettings(QuickSaveMode::on));
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings = store.settings();
    settings.sendMode = c.mode;
    store.writeSettings(settings, false);
    acceptEverySend(c.uploadResult);
    holdUploads(true);
    sendUntilTheUpload(store);

    // Someone sends to us meanwhile; quick save takes it, and its transfer
    // is the one shown.
    const std::string receive = "R" + std::to_string(++session);
    receiveAccepted(store, receive);
    serverEvent(store, sessionEnd(receive));
    ASSERT_TRUE(waitUntil([&] { return store.activeTransfer()->endTimeMs.has_value(); }));
    const ActiveTransferState shown = *store.activeTransfer();

    holdUploads(false);
    untilTheSendEnded(store);
    EXPECT_EQ(store.selectedItems().isEmpty(), c.cleared);
    EXPECT_EQ(*store.activeTransfer(), shown) << "the receive shown is left as it was";
  }
}

}  // namespace
