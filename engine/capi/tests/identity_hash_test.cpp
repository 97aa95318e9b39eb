#include <zelvo.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

nlohmann::json take(char* text) {
  EXPECT_NE(text, nullptr);
  auto value = nlohmann::json::parse(text);
  zelvo_free_string(text);
  return value;
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/zelvo-capi-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name, std::size_t size) const {
    auto p = path_ / name;
    std::ofstream out(p, std::ios::binary);
    std::string chunk(size, '\0');
    for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    out << chunk;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

struct Recorder {
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  std::vector<std::thread::id> threads;
  static void callback(const char* json, void* ctx) {
    auto* self = static_cast<Recorder*>(ctx);
    std::lock_guard lock(self->mutex);
    self->events.push_back(nlohmann::json::parse(json));
    self->threads.push_back(std::this_thread::get_id());
  }
};

std::string sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string out;
  char buf[3];
  for (unsigned char b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TEST(Ids, FirstIdsOfAFreshProcessCountFromOne) {
  EXPECT_EQ(zelvo_create_cancel_token(), 1);
  EXPECT_EQ(zelvo_create_cancel_token(), 2);
  EXPECT_EQ(zelvo_create_cancel_token(), 3);
}

TEST(SecurityContext, IsANewSelfConsistentIdentityEveryCall) {
  auto first = take(zelvo_generate_security_context());
  auto second = take(zelvo_generate_security_context());
  std::vector<std::string> keys;
  for (auto& [key, value] : first.items()) keys.push_back(key);
  // nlohmann's parse sorts keys; the text order is checked below.
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_NE(first["fingerprint"], second["fingerprint"]);
  EXPECT_NE(first["privateKey"], second["privateKey"]);

  const std::string pem = first["certificate"];
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  X509_free(cert);
  ASSERT_GT(len, 0);
  std::string hex = sha256_hex(std::string(reinterpret_cast<char*>(der), len));
  OPENSSL_free(der);
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(first["fingerprint"], hex);
  EXPECT_EQ(std::string(first["privateKey"]).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(std::string(first["publicKey"]).rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);

  char* raw = zelvo_generate_security_context();
  const std::string text(raw);
  zelvo_free_string(raw);
  const auto p = text.find("\"privateKey\""), u = text.find("\"publicKey\""),
             c = text.find("\"certificate\""), f = text.find("\"fingerprint\"");
  EXPECT_TRUE(p < u && u < c && c < f) << text;
}

TEST(HashFile, DigestsAndProgressRules) {
  TempDir dir;
  struct Case {
    std::size_t size;
    std::size_t expected_events;  // with everything read well within 50 ms
  };
  // Empty: no event; one read: one event with the size; several reads within
  // 50 ms: one event with the first chunk only.
  for (const Case& c : {Case{0, 0}, Case{1000, 1}, Case{3 * 524288 + 5, 1}}) {
    const auto path = dir.file("f" + std::to_string(c.size), c.size);
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    Recorder rec;
    auto result = take(zelvo_hash_file(path.c_str(), -1, &Recorder::callback, &rec));
    EXPECT_EQ(result, nlohmann::json({{"hash", sha256_hex(content)}})) << c.size;
    ASSERT_LE(rec.events.size(), c.expected_events == 0 ? 0u : 3u) << c.size;
    if (c.expected_events) {
      ASSERT_GE(rec.events.size(), 1u);
      EXPECT_EQ(rec.events[0]["type"], "hashProgress");
      EXPECT_EQ(rec.events[0]["bytes"], std::min<std::size_t>(c.size, 524288));
      // Progress reaches the callback on the calling thread.
      EXPECT_EQ(rec.threads[0], std::this_thread::get_id());
    }
    // Without a callback: same result.
    EXPECT_EQ(take(zelvo_hash_file(path.c_str(), -1, nullptr, nullptr)), result);
  }
}

TEST(HashFile, FailuresAndCancellation) {
  TempDir dir;
  const auto path = dir.file("data", 4096);
  EXPECT_EQ(take(zelvo_hash_file(nullptr, -1, nullptr, nullptr)),
            nlohmann::json({{"error", "No file source provided"}}));

  auto missing = take(zelvo_hash_file("/nonexistent/zelvo/file", -1, nullptr, nullptr));
  EXPECT_EQ(std::string(missing["error"]).rfind("Failed to read the file: ", 0), 0u) << missing;

  auto directory = take(zelvo_hash_file("/tmp", -1, nullptr, nullptr));
  EXPECT_EQ(std::string(directory["error"]).rfind("Failed to read the file: ", 0), 0u) << directory;

  const auto token = zelvo_create_cancel_token();
  zelvo_cancel_token(token);
  Recorder rec;
  EXPECT_EQ(take(zelvo_hash_file(path.c_str(), token, &Recorder::callback, &rec)),
            nlohmann::json({{"error", "Hashing has been cancelled"}}));
  EXPECT_TRUE(rec.events.empty());
  // Opening is not raced against the token: a missing file still reports the read failure.
  auto cancelled_missing = take(zelvo_hash_file("/nonexistent/zelvo/file", token, nullptr, nullptr));
  EXPECT_EQ(std::string(cancelled_missing["error"]).rfind("Failed to read the file: ", 0), 0u);

  // A freed id is an unknown id: the hash runs to its end.
  zelvo_free_cancel_token(token);
  EXPECT_TRUE(take(zelvo_hash_file(path.c_str(), token, nullptr, nullptr)).contains("hash"));
}

}  // namespace
