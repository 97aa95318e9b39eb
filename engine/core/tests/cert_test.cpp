#include <trevalin/crypto/cert.hpp>
#include <trevalin/crypto/hash.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace cert = trevalin::crypto::cert;
using cert::Certificate;
using Micros = std::chrono::sys_time<std::chrono::microseconds>;

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a shell command (stderr folded into the output).
CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  result.status = ::pclose(pipe);
  return result;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::uint8_t> der_of(const Certificate& c) {
  return c.der();
}

std::string upper(std::string text) {
  for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

std::string strip_leading_zeros(std::string hex) {
  const auto at = hex.find_first_not_of('0');
  return at == std::string::npos ? "0" : hex.substr(at);
}

Micros at(int y, unsigned m, unsigned d, long long micros_after = 0) {
  using namespace std::chrono;
  return sys_days(year_month_day(year(y), month(m), day(d))) + microseconds(micros_after);
}

// One identity for the whole file: RSA prime search is the slow part.
class CertTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto generated = cert::generate_self_signed();
    ASSERT_TRUE(generated) << trevalin::util::error::ErrorChain(generated.error()).to_string();
    identity_ = new cert::GeneratedIdentity(std::move(*generated));
    auto other = cert::generate_self_signed();
    ASSERT_TRUE(other);
    other_ = new cert::GeneratedIdentity(std::move(*other));
  }
  static void TearDownTestSuite() {
    delete identity_;
    delete other_;
  }

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zelvo-cert-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Certificate own_cert() const {
    auto parsed = Certificate::from_pem(identity_->certificate_pem);
    EXPECT_TRUE(parsed);
    return *parsed;
  }

  // A certificate made by the openssl command line from `args` (key options
  // and digest), self-signed unless told otherwise.
  Certificate cli_cert(const std::string& name, const std::string& args) {
    const auto key = (dir_ / (name + ".key")).string();
    const auto pem = (dir_ / (name + ".pem")).string();
    auto made = run("openssl req -x509 -nodes -days 30 -subj /CN=test " + args + " -keyout " + key +
                    " -out " + pem);
    EXPECT_EQ(made.status, 0) << made.output;
    auto parsed = Certificate::from_pem(read_file(pem));
    EXPECT_TRUE(parsed) << name;
    return *parsed;
  }

  static cert::GeneratedIdentity* identity_;
  static cert::GeneratedIdentity* other_;
  fs::path dir_;
};

cert::GeneratedIdentity* CertTest::identity_ = nullptr;
cert::GeneratedIdentity* CertTest::other_ = nullptr;

TEST_F(CertTest, CommandLineReaderSeesExactlyTheDeviceCertificateFields) {
  const fs::path pem = dir_ / "device.pem";
  write_file(pem, identity_->certificate_pem);

  const auto text = run("openssl x509 -in " + pem.string() + " -noout -text");
  ASSERT_EQ(text.status, 0) << text.output;
  for (const char* expected :
       {"Version: 3 (0x2)", "Signature Algorithm: sha256WithRSAEncryption",
        "Issuer: CN = Zelvo User", "Subject: CN = Zelvo User",
        "Not Before: Jan  1 00:00:00 1975 GMT", "Not After : Jan  1 00:00:00 4096 GMT",
        "Public Key Algorithm: rsaEncryption", "Public-Key: (2048 bit)",
        "Exponent: 65537 (0x10001)"}) {
    EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
  }
  EXPECT_EQ(text.output.find("X509v3"), std::string::npos) << "no extensions expected";
  EXPECT_EQ(text.output.find("Unique ID"), std::string::npos);

  // The encodings the field table asks for.
  const auto parsed = run("openssl asn1parse -in " + pem.string());
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  EXPECT_NE(parsed.output.find("UTF8STRING        :Zelvo User"), std::string::npos)
      << parsed.output;
  EXPECT_NE(parsed.output.find("UTCTIME           :750101000000Z"), std::string::npos);
  EXPECT_NE(parsed.output.find("GENERALIZEDTIME   :40960101000000Z"), std::string::npos);
  EXPECT_EQ(parsed.output.find("cont [ 3 ]"), std::string::npos) << "no extensions field";
}

TEST_F(CertTest, SerialIsTheTopBitClearedPrefixOfThePublicKeyDigest) {
  const fs::path pem = dir_ / "device.pem";
  write_file(pem, identity_->certificate_pem);
  const auto digest =
      run("openssl x509 -in " + pem.string() + " -noout -pubkey | openssl rsa -pubin " +
          "-RSAPublicKey_out -outform DER | openssl dgst -sha256 -r");
  ASSERT_EQ(digest.status, 0) << digest.output;
  std::string prefix = upper(digest.output.substr(0, 40));
  const int first = std::stoi(prefix.substr(0, 2), nullptr, 16) & 0x7F;
  char first_hex[3];
  std::snprintf(first_hex, sizeof first_hex, "%02X", first);
  prefix.replace(0, 2, first_hex);

  const auto serial = run("openssl x509 -in " + pem.string() + " -noout -serial");
  ASSERT_EQ(serial.status, 0);
  ASSERT_EQ(serial.output.rfind("serial=", 0), 0u) << serial.output;
  std::string value = serial.output.substr(7);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  EXPECT_EQ(strip_leading_zeros(value), strip_leading_zeros(prefix));
}

TEST_F(CertTest, KeysAndFingerprintAreConsistentWithTheCertificate) {
  const fs::path pem = dir_ / "device.pem";
  const fs::path key = dir_ / "device.key";
  write_file(pem, identity_->certificate_pem);
  write_file(key, identity_->private_key_pem);

  EXPECT_EQ(identity_->private_key_pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(identity_->public_key_pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  EXPECT_EQ(identity_->certificate_pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  for (const std::string* text :
       {&identity_->private_key_pem, &identity_->public_key_pem, &identity_->certificate_pem}) {
    EXPECT_EQ(text->find('\r'), std::string::npos);
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 64u);
  }

  // The private key belongs to the certificate, and the public key is the
  // certificate's.
  const auto cert_modulus = run("openssl x509 -in " + pem.string() + " -noout -modulus");
  const auto key_modulus = run("openssl rsa -in " + key.string() + " -noout -modulus");
  ASSERT_EQ(cert_modulus.status, 0);
  ASSERT_EQ(key_modulus.status, 0) << key_modulus.output;
  EXPECT_EQ(cert_modulus.output, key_modulus.output);
  const auto pubkey = run("openssl x509 -in " + pem.string() + " -noout -pubkey");
  EXPECT_EQ(pubkey.output, identity_->public_key_pem);

  const auto fingerprint = run("openssl x509 -in " + pem.string() + " -noout -fingerprint -sha256");
  std::string expected = fingerprint.output.substr(fingerprint.output.find('=') + 1);
  std::erase_if(expected, [](char c) { return c == ':' || c == '\n'; });
  EXPECT_EQ(identity_->fingerprint, expected);
  EXPECT_EQ(identity_->fingerprint.size(), 64u);
  EXPECT_EQ(identity_->fingerprint.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(cert::fingerprint_from_cert_der(der_of(own_cert())), identity_->fingerprint);
}

TEST_F(CertTest, EveryIdentityIsNew) {
  EXPECT_NE(identity_->private_key_pem, other_->private_key_pem);
  EXPECT_NE(identity_->public_key_pem, other_->public_key_pem);
  EXPECT_NE(identity_->fingerprint, other_->fingerprint);
  auto a = own_cert();
  auto b = Certificate::from_pem(other_->certificate_pem);
  ASSERT_TRUE(b);
  EXPECT_NE(
      ASN1_INTEGER_cmp(X509_get0_serialNumber(a.native()), X509_get0_serialNumber(b->native())), 0);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(a.native()), X509_get_subject_name(b->native())),
            0);
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(a.native()), X509_get0_notAfter(b->native())), 0);
}

TEST_F(CertTest, FingerprintOfAnyBytes) {
  EXPECT_EQ(cert::fingerprint_from_cert_der({}),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST_F(CertTest, PublicKeyFromCertIsCrlfPemOfTheSameKey) {
  const std::string pem = cert::public_key_from_cert(own_cert());
  EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\r\n", 0), 0u);
  EXPECT_TRUE(pem.ends_with("-----END PUBLIC KEY-----\r\n"));
  std::string as_lf = pem;
  std::erase(as_lf, '\r');
  EXPECT_EQ(as_lf, identity_->public_key_pem);
  // Every line ends in CR LF.
  std::size_t lf_count = std::count(pem.begin(), pem.end(), '\n');
  EXPECT_EQ(static_cast<std::size_t>(std::count(pem.begin(), pem.end(), '\r')), lf_count);
}

TEST_F(CertTest, OwnCertificatePassesWithAndWithoutAnExpectedKey) {
  const auto c = own_cert();
  const std::string crlf = cert::public_key_from_cert(c);
  const std::vector<std::optional<std::string_view>> expected = {std::nullopt,
                                                                 identity_->public_key_pem, crlf};
  for (const auto& key : expected) {
    auto verified = cert::verify_cert_from_cert(c, key);
    EXPECT_TRUE(verified) << trevalin::util::error::ErrorChain(verified.error()).to_string();
  }
}

TEST_F(CertTest, AnotherKeyIsAMismatch) {
  auto verified = cert::verify_cert_from_cert(own_cert(), other_->public_key_pem);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, "Public key mismatch");
}

TEST_F(CertTest, ExpectedKeyThatIsNoKeyIsAReaderError) {
  const std::vector<std::string> texts = {
      "not pem at all", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
      identity_->certificate_pem,  // a PEM block, but a certificate
  };
  for (const auto& text : texts) {
    auto verified = cert::verify_cert_from_cert(own_cert(), text);
    ASSERT_FALSE(verified) << text;
    EXPECT_NE(verified.error().message, "Public key mismatch");
    EXPECT_NE(verified.error().message, "Time validity error");
  }
}

TEST_F(CertTest, ValidityBoundsAreInclusive) {
  const auto c = own_cert();
  struct Case {
    Micros now;
    bool valid;
  };
  const std::vector<Case> cases = {
      {at(1975, 1, 1), true},     {at(1975, 1, 1, -1), false}, {at(4096, 1, 1), true},
      {at(4096, 1, 1, 1), false}, {at(2024, 6, 1), true},
  };
  for (const auto& c2 : cases) {
    auto verified = cert::verify_cert_at(c, std::nullopt, c2.now);
    EXPECT_EQ(static_cast<bool>(verified), c2.valid) << c2.now.time_since_epoch().count();
    if (!verified) {
      EXPECT_EQ(verified.error().message, "Time validity error");
    }
  }
}

// Self-signed with a good signature, over a window the test chooses.
Certificate self_signed_with_window(const char* not_before, const char* not_after) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  ASN1_TIME_set_string_X509(X509_getm_notBefore(x), not_before);
  ASN1_TIME_set_string_X509(X509_getm_notAfter(x), not_after);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("window"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  Certificate c = Certificate::share(x);
  X509_free(x);
  EVP_PKEY_free(key);
  return c;
}

TEST_F(CertTest, CertificateOutsideItsWindowFailsDespiteAGoodSignature) {
  const auto expired = self_signed_with_window("20200101000000Z", "20210101000000Z");
  const auto future = self_signed_with_window("20900101000000Z", "20910101000000Z");
  for (const auto* c : {&expired, &future}) {
    auto verified = cert::verify_cert_from_cert(*c, std::nullopt);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, "Time validity error");
    // The same certificate inside its window passes: only the time was wrong.
    const Micros inside = c == &expired ? at(2020, 6, 1) : at(2090, 6, 1);
    EXPECT_TRUE(cert::verify_cert_at(*c, std::nullopt, inside));
  }
}

TEST_F(CertTest, TamperedSignatureFails) {
  // The good verdict on the certificate is kept; a copy that differs in one
  // byte is judged on its own, every time.
  ASSERT_TRUE(cert::verify_cert_from_cert(own_cert(), std::nullopt));
  std::vector<std::uint8_t> der = der_of(own_cert());
  der.back() ^= 0x01;  // the last byte belongs to the signature value
  auto tampered = Certificate::from_der(der);
  ASSERT_TRUE(tampered);
  ERR_clear_error();
  auto verified = cert::verify_cert_from_cert(*tampered, identity_->public_key_pem);
  ASSERT_FALSE(verified);
  EXPECT_NE(verified.error().message, "Time validity error");
  EXPECT_NE(verified.error().message, "Public key mismatch");
  // Callers inside TLS handshakes find OpenSSL's error queue as they left it.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_FALSE(cert::verify_cert_from_cert(*tampered, std::nullopt));
  EXPECT_TRUE(cert::verify_cert_from_cert(own_cert(), std::nullopt));
}

TEST_F(CertTest, CertificateSignedByAnotherKeyFails) {
  const auto ca_key = (dir_ / "ca.key").string();
  const auto ca = (dir_ / "ca.pem").string();
  const auto key = (dir_ / "leaf.key").string();
  const auto csr = (dir_ / "leaf.csr").string();
  const auto leaf = (dir_ / "leaf.pem").string();
  const auto made =
      run("openssl req -x509 -nodes -newkey rsa:2048 -subj /CN=ca -days 30 -keyout " + ca_key +
          " -out " + ca + " && openssl req -new -nodes -newkey rsa:2048 " +
          "-subj /CN=leaf -keyout " + key + " -out " + csr + " && openssl x509 -req -in " + csr +
          " -CA " + ca + " -CAkey " + ca_key + " -set_serial 2 -days 30 -sha256 -out " + leaf);
  ASSERT_EQ(made.status, 0) << made.output;
  auto c = Certificate::from_pem(read_file(leaf));
  ASSERT_TRUE(c);
  EXPECT_FALSE(cert::verify_cert_from_cert(*c, std::nullopt));
}

TEST_F(CertTest, SignatureAlgorithmAllowList) {
  struct Case {
    std::string name;
    std::string args;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"rsa1024-sha256", "-newkey rsa:1024 -sha256", false},
      {"rsa1024-sha1", "-newkey rsa:1024 -sha1", true},
      {"rsa2048-sha224", "-newkey rsa:2048 -sha224", false},
      {"rsa2048-sha384", "-newkey rsa:2048 -sha384", true},
      {"rsa2048-sha512", "-newkey rsa:2048 -sha512", true},
      {"pss-sha256",
       "-newkey rsa:2048 -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1", true},
      {"pss-short-salt",
       "-newkey rsa:2048 -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20", false},
      {"p256-sha256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -sha256", true},
      {"p256-sha512", "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -sha512", false},
      {"p384-sha384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384 -sha384", true},
      {"p521-sha512", "-newkey ec -pkeyopt ec_paramgen_curve:P-521 -sha512", false},
      {"ed25519", "-newkey ed25519", true},
      {"ed448", "-newkey ed448", false},
  };
  for (const auto& c : cases) {
    auto certificate = cli_cert(c.name, c.args);
    auto verified = cert::verify_cert_from_cert(certificate, std::nullopt);
    EXPECT_EQ(static_cast<bool>(verified), c.accepted)
        << c.name << ": "
        << (verified ? std::string("accepted")
                     : trevalin::util::error::ErrorChain(verified.error()).to_string());
    if (!verified) {
      EXPECT_NE(verified.error().message, "Time validity error") << c.name;
    }
  }
}

TEST_F(CertTest, ParsingRefusesWhatIsNotOneCertificate) {
  std::vector<std::uint8_t> der = der_of(own_cert());
  EXPECT_TRUE(Certificate::from_der(der));
  der.push_back(0);
  EXPECT_FALSE(Certificate::from_der(der));
  EXPECT_FALSE(Certificate::from_der(std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01}));
  EXPECT_FALSE(Certificate::from_der({}));
  EXPECT_FALSE(Certificate::from_pem("no certificate here"));
  const Certificate empty = Certificate::share(nullptr);
  EXPECT_FALSE(cert::verify_cert_from_cert(empty, std::nullopt));
  EXPECT_TRUE(cert::public_key_from_cert(empty).empty());
  // Only the first block of a PEM text counts.
  auto first = Certificate::from_pem(identity_->certificate_pem + other_->certificate_pem);
  ASSERT_TRUE(first);
  EXPECT_EQ(cert::fingerprint_from_cert_der(first->der()), identity_->fingerprint);
}

}  // namespace
