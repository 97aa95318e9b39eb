/*
 * Builds self-signed RSA identities for a device and checks the self-signed certificates that
 * peers present, all on top of OpenSSL. Generation goes from key to PEM texts to certificate to
 * fingerprint, and gives up at the first step that fails. Verification runs validity dates, then
 * the optional expected key, then the self-signature, so the first failing check decides the error
 * the caller sees. The state shared between calls is a process-wide, mutex-guarded memory of
 * certificates whose self-signature has already passed. Raw OpenSSL objects are held in owning
 * pointers, and the public entry points that can queue OpenSSL errors restore the caller's queue
 * on exit.
 */
#include <trevalin/crypto/cert.hpp>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <trevalin/crypto/hash.hpp>
#include <trevalin/util/format.hpp>
#include <trevalin/util/lru_map.hpp>

namespace trevalin::crypto::cert {
namespace {

using util::unexpected;

constexpr int kRsaBits = 2048;
constexpr const char* kCommonName = "Zelvo User";
// A UTCTime has a two-digit year that X.509 reads as 1950 to 2049, so 75 means 1975. The year 4096
// does not fit that form, which is why the end date is a GeneralizedTime with four digits.
constexpr const char* kNotBefore = "750101000000Z";   // UTCTime
constexpr const char* kNotAfter = "40960101000000Z";  // GeneralizedTime
// Twenty bytes is the longest serial number that RFC 5280 allows.
constexpr std::size_t kSerialLength = 20;

// The free function is a template argument, so the deleter holds no state and the pointer need not
// store one. It must return void, which is why BioPtr uses BIO_free_all: BIO_free returns an int
// and would not match.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;

// Keeps OpenSSL's thread-local error queue as the caller had it. The checks run
// inside TLS handshakes, where a stale queued error would be taken for a
// failure of the connection.
class ErrorQueueScope {
 public:
  // Errors queued after this mark are dropped by the destructor. An Error built in a return
  // statement is complete before that happens, so it can still read the queued reason.
  ErrorQueueScope() { ERR_set_mark(); }
  ~ErrorQueueScope() { ERR_pop_to_mark(); }
  ErrorQueueScope(const ErrorQueueScope&) = delete;
  ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
};

// `what` with the reason OpenSSL queued last, if it queued one, as its cause.
Error openssl_error(std::string what) {
  // Peeking leaves the entry queued; removing it is left to the ErrorQueueScope of the public
  // function. A code of 0 means the queue is empty, and the message then goes out without a cause.
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return Error(std::move(what));
  const char* reason = ERR_reason_error_string(code);
  std::string cause = reason != nullptr ? reason : util::format("OpenSSL error {}", code);
  return Error(std::move(what), std::make_shared<const Error>(std::move(cause)));
}

// The whole content of a memory BIO.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, which has no terminating NUL and goes away with
  // the BIO, so the text is copied by length.
  const long length = BIO_get_mem_data(bio, &data);
  if (length <= 0 || data == nullptr) return {};
  return std::string(data, static_cast<std::size_t>(length));
}

// Writes PEM by hand so that the caller can choose the line ending; OpenSSL's own PEM writer ends
// lines with LF.
std::string base64_pem(std::string_view label, std::span<const std::uint8_t> der,
                       std::string_view line_end) {
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also writes
  // a NUL, hence the extra 1. For 294 bytes this gives 4 * 98 + 1 = 393, and the resize below cuts
  // off the NUL to leave 392.
  std::string encoded(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), der.data(),
                                     static_cast<int>(der.size()));
  encoded.resize(length > 0 ? static_cast<std::size_t>(length) : 0);

  std::string pem = util::format("-----BEGIN {}-----", label);
  pem += line_end;
  for (std::size_t at = 0; at < encoded.size(); at += 64) {
    // The append stops at the end of the string, so the last line may be shorter: 392 characters
    // make six lines of 64 and one of 8.
    pem.append(encoded, at, 64);
    pem += line_end;
  }
  pem += util::format("-----END {}-----", label);
  pem += line_end;
  return pem;
}

// Converts a UTC calendar time without going through the local time zone. Microseconds in 64 bits
// reach far beyond the year 4096, whereas nanoseconds would overflow in 2262.
std::chrono::sys_time<std::chrono::microseconds> to_time_point(const std::tm& tm) {
  using namespace std::chrono;
  // A tm counts years from 1900 and months from 0, so tm_year 75 with tm_mon 0 is January 1975.
  const sys_days day = year_month_day(year(tm.tm_year + 1900), month(unsigned(tm.tm_mon + 1)),
                                      std::chrono::day(unsigned(tm.tm_mday)));
  return day + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
}

util::Expected<void, Error> check_validity(X509* cert,
                                           std::chrono::sys_time<std::chrono::microseconds> now) {
  std::tm not_before{};
  std::tm not_after{};
  // A date that cannot be parsed is refused with the same message as one out of range, so callers
  // see a single kind of validity error.
  if (ASN1_TIME_to_tm(X509_get0_notBefore(cert), &not_before) != 1 ||
      ASN1_TIME_to_tm(X509_get0_notAfter(cert), &not_after) != 1) {
    return unexpected(Error("Time validity error"));
  }
  // The end bound is the exact second, not the whole of it: with an end of 12:00:00, a `now` of
  // 12:00:00.000000 passes and 12:00:00.000001 fails.
  if (now < to_time_point(not_before) || now > to_time_point(not_after)) {
    return unexpected(Error("Time validity error"));
  }
  return {};
}

util::Expected<void, Error> check_expected_key(X509* cert, std::string_view expected_pem) {
  // The key is borrowed from the certificate and must not be freed here.
  EVP_PKEY* actual = X509_get0_pubkey(cert);
  if (actual == nullptr) return unexpected(openssl_error("Invalid certificate public key"));

  BioPtr bio(BIO_new_mem_buf(expected_pem.data(), static_cast<int>(expected_pem.size())));
  if (!bio) return unexpected(openssl_error("Out of memory"));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
    return unexpected(openssl_error("Invalid PEM public key"));
  }
  // The decoder advances the cursor past what it consumed, so `data` is kept unchanged for the
  // length comparison and for freeing the buffer.
  const unsigned char* cursor = data;
  PkeyPtr expected(d2i_PUBKEY(nullptr, &cursor, length));
  // Bytes left over after the key make the input invalid. This is worked out before the buffer is
  // freed, because it compares pointers into it.
  const bool whole = cursor == data + length;
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (!expected || !whole) return unexpected(openssl_error("Invalid public key"));

  // EVP_PKEY_eq gives 0 for different keys and negative values for different key types or
  // unsupported comparisons, so anything but 1 counts as a mismatch.
  if (EVP_PKEY_eq(actual, expected.get()) != 1) return unexpected(Error("Public key mismatch"));
  return {};
}

// Both bounds are inclusive. Keys marked for RSA-PSS also pass, so callers that need a plain RSA
// key test the type themselves.
bool rsa_bits_within(EVP_PKEY* key, int min_bits, int max_bits) {
  const int id = EVP_PKEY_get_base_id(key);
  if (id != EVP_PKEY_RSA && id != EVP_PKEY_RSA_PSS) return false;
  const int bits = EVP_PKEY_get_bits(key);
  return bits >= min_bits && bits <= max_bits;
}

// Gives an empty string when the key has no named group or the name does not fit the buffer, and
// an empty name matches no accepted curve.
std::string group_name(EVP_PKEY* key) {
  std::array<char, 64> name{};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, name.data(), name.size(), &length) != 1) return {};
  return std::string(name.data(), length);
}

bool is_nist_curve(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  const std::string group = group_name(key);
  // The same curve can be reported under its OpenSSL name or its NIST name, so both spellings are
  // compared.
  return group == "prime256v1" || group == "P-256" || group == "secp384r1" || group == "P-384";
}

// The accepted pairs of signature algorithm and self-key.
bool signature_scheme_accepted(X509* cert, EVP_PKEY* key) {
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(nullptr, &algorithm, cert);
  if (algorithm == nullptr) return false;
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  // The RSA minimum depends on the digest: a 1024-bit key is accepted with SHA-1 but refused with
  // SHA-256, where the range starts at 2048.
  switch (OBJ_obj2nid(oid)) {
    case NID_sha1WithRSAEncryption:
      return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && rsa_bits_within(key, 1024, 8192);
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
      return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && rsa_bits_within(key, 2048, 8192);
    case NID_rsassaPss: {
      // Only the parameter sets that TLS uses: SHA-2 digest, the same digest
      // for MGF1, salt as long as the digest.
      int digest = NID_undef;
      std::uint32_t flags = 0;
      if (X509_get_signature_info(cert, &digest, nullptr, nullptr, &flags) != 1) return false;
      const bool sha2 = digest == NID_sha256 || digest == NID_sha384 || digest == NID_sha512;
      // OpenSSL sets the TLS flag for PSS only when the parameters fit TLS use, which covers the
      // MGF1 digest and the salt length. The key may be plain RSA or RSA-PSS here.
      return sha2 && (flags & X509_SIG_INFO_TLS) != 0 && rsa_bits_within(key, 2048, 8192);
    }
    // The digest is not tied to the curve: a P-384 key with SHA-256 passes, as does P-256 with
    // SHA-384.
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
      return is_nist_curve(key);
    case NID_ED25519:
      return EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
    default:
      return false;
  }
}

// Certificates whose self-signature has been found good, by the SHA-256 of
// their whole DER. The verdict depends on those bytes alone, and a peer
// presents the same certificate on every connection: verifying its signature
// again (a new key object each time, so its arithmetic set up anew) cost
// about 0.1 ms per connection and side. Refusals are not kept.
class GoodSignatures {
  // SHA-256 output is already evenly spread, so its leading bytes serve as the hash value. Copying
  // them with memcpy avoids an unaligned read.
  struct DigestHash {
    std::size_t operator()(const hash::Digest& digest) const {
      std::size_t value = 0;
      std::memcpy(&value, digest.data(), sizeof value);
      return value;
    }
  };

 public:
  static GoodSignatures& instance() {
    // Initialisation of a local static runs once even if several threads arrive together. Leaving
    // the object alive means that threads still running at process exit can use it.
    static auto* signatures = new GoodSignatures();  // never destroyed, like the runtime
    return *signatures;
  }
  bool contains(const hash::Digest& digest) {
    std::lock_guard lock(mutex_);
    // The returned pointer is only compared with null while the lock is held; it must not leave
    // this function, since a later add could change the map.
    return good_.get(digest) != nullptr;
  }
  void add(const hash::Digest& digest) {
    std::lock_guard lock(mutex_);
    // The value carries no meaning; being present in the map is the verdict.
    good_.put(digest, true);
  }

 private:
  // Bounds the memory used however many different certificates peers present. A dropped entry only
  // costs another signature verification.
  static constexpr std::size_t kCertificates = 1024;
  std::mutex mutex_;
  util::LruMap<hash::Digest, bool, DigestHash> good_{kCertificates};
};

// Hashes the complete encoding, signature included, so a certificate that differs in a single
// signature byte gets another digest and cannot reuse an earlier verdict.
std::optional<hash::Digest> certificate_digest(X509* cert) {
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, and it has to be released with
  // OPENSSL_free.
  const int length = i2d_X509(cert, &der);
  if (length <= 0) return std::nullopt;
  const auto digest =
      hash::sha256(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  return digest;
}

// Remembers only the signature verdict. Dates and the expected key are checked by verify_cert_at
// before this call, so a remembered certificate still fails once it has expired.
util::Expected<void, Error> check_self_signature(X509* cert) {
  const auto digest = certificate_digest(cert);
  if (digest && GoodSignatures::instance().contains(*digest)) return {};
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) return unexpected(openssl_error("Invalid certificate public key"));
  // The algorithm and key size are settled before the signature arithmetic, so an unaccepted pair
  // is never verified or remembered.
  if (!signature_scheme_accepted(cert, key)) {
    return unexpected(Error("Unsupported signature algorithm"));
  }
  // X509_verify returns 0 for a bad signature and a negative value for an error, so only 1 may
  // pass.
  if (X509_verify(cert, key) != 1) return unexpected(openssl_error("Invalid signature"));
  // Without a digest the certificate is still fully verified, just not remembered.
  if (digest) GoodSignatures::instance().add(*digest);
  return {};
}

util::Expected<std::string, Error> private_key_pem(EVP_PKEY* key) {
  // Secure-memory BIO: its buffer is wiped when freed, so the only copy of the
  // key text left behind is the one handed to the caller.
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio) return unexpected(openssl_error("Failed to allocate a buffer"));
  // The null cipher means the key is written unencrypted. The returned string is an ordinary one,
  // so its holder has to wipe it when it is no longer needed.
  if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return unexpected(openssl_error("Failed to encode the private key"));
  }
  return bio_text(bio.get());
}

util::Expected<std::string, Error> public_key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return unexpected(openssl_error("Failed to allocate a buffer"));
  if (PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
    return unexpected(openssl_error("Failed to encode the public key"));
  }
  return bio_text(bio.get());
}

// The first 20 bytes of SHA-256 over the RSAPublicKey (the content of the
// subjectPublicKey bit string), top bit cleared so the INTEGER is positive.
util::Expected<void, Error> set_serial_from_key(X509* cert) {
  // Points into the certificate, so the public key must have been set before this runs and nothing
  // has to be freed.
  const unsigned char* key_bits = nullptr;
  int key_length = 0;
  if (X509_PUBKEY_get0_param(nullptr, &key_bits, &key_length, nullptr,
                             X509_get_X509_PUBKEY(cert)) != 1 ||
      key_bits == nullptr || key_length <= 0) {
    return unexpected(openssl_error("Failed to read the public key"));
  }
  hash::Digest digest =
      hash::sha256(std::span<const std::uint8_t>(key_bits, static_cast<std::size_t>(key_length)));
  // A first byte of 0xF3 becomes 0x73. With the top bit left set, DER would put a zero byte in
  // front and the serial would take 21 bytes.
  digest[0] &= 0x7F;
  BnPtr number(BN_bin2bn(digest.data(), static_cast<int>(kSerialLength), nullptr));
  if (!number) return unexpected(openssl_error("Failed to build the serial number"));
  Asn1IntegerPtr serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
  if (!serial || X509_set_serialNumber(cert, serial.get()) != 1) {
    return unexpected(openssl_error("Failed to build the serial number"));
  }
  return {};
}

// The order matters at two points: the key goes in before the serial, which is derived from it,
// and signing comes last.
util::Expected<X509Ptr, Error> build_certificate(EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  if (!cert) return unexpected(openssl_error("Failed to allocate the certificate"));
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 || X509_set_pubkey(cert.get(), key) != 1) {
    return unexpected(openssl_error("Failed to build the certificate"));
  }
  if (auto serial = set_serial_from_key(cert.get()); !serial) {
    return unexpected(std::move(serial).error());
  }

  Asn1TimePtr not_before(ASN1_TIME_new());
  Asn1TimePtr not_after(ASN1_TIME_new());
  if (!not_before || !not_after || ASN1_UTCTIME_set_string(not_before.get(), kNotBefore) != 1 ||
      ASN1_GENERALIZEDTIME_set_string(not_after.get(), kNotAfter) != 1 ||
      X509_set1_notBefore(cert.get(), not_before.get()) != 1 ||
      X509_set1_notAfter(cert.get(), not_after.get()) != 1) {
    return unexpected(openssl_error("Failed to set the validity"));
  }

  // One name serves as both subject and issuer, as a self-signed certificate needs. Both setters
  // copy it, so this function keeps ownership. The -1 arguments mean a NUL-terminated value and
  // appending at the end.
  NamePtr name(X509_NAME_new());
  if (!name ||
      X509_NAME_add_entry_by_NID(name.get(), NID_commonName, V_ASN1_UTF8STRING,
                                 reinterpret_cast<const unsigned char*>(kCommonName), -1, -1,
                                 0) != 1 ||
      X509_set_subject_name(cert.get(), name.get()) != 1 ||
      X509_set_issuer_name(cert.get(), name.get()) != 1) {
    return unexpected(openssl_error("Failed to set the distinguished name"));
  }

  // The signature covers the fields set above, so changing one afterwards would invalidate it.
  // Success returns the signature's size, not 1.
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) {
    return unexpected(openssl_error("Failed to sign the certificate"));
  }
  return cert;
}

}  // namespace

util::Expected<Certificate, Error> Certificate::from_der(std::span<const std::uint8_t> der) {
  ErrorQueueScope errors;
  const unsigned char* cursor = der.data();
  X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (parsed == nullptr) return unexpected(openssl_error("Invalid certificate"));
  // Ownership is taken before the trailing-data check, so the refusal below also frees the
  // certificate.
  std::shared_ptr<X509> cert(parsed, X509_free);
  if (cursor != der.data() + der.size()) {
    return unexpected(Error("Invalid certificate: trailing data"));
  }
  return Certificate(std::move(cert));
}

util::Expected<Certificate, Error> Certificate::from_pem(std::string_view pem) {
  ErrorQueueScope errors;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return unexpected(openssl_error("Out of memory"));
  X509* parsed = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (parsed == nullptr) return unexpected(openssl_error("Invalid certificate PEM"));
  return Certificate(std::shared_ptr<X509>(parsed, X509_free));
}

Certificate Certificate::share(X509* cert) {
  if (cert == nullptr) return Certificate(nullptr);
  // The extra reference balances the X509_free that runs when the last copy of the handle goes
  // away.
  X509_up_ref(cert);
  return Certificate(std::shared_ptr<X509>(cert, X509_free));
}

std::vector<std::uint8_t> Certificate::der() const {
  if (!cert_) return {};
  unsigned char* out = nullptr;
  const int length = i2d_X509(cert_.get(), &out);
  if (length <= 0 || out == nullptr) return {};
  std::vector<std::uint8_t> bytes(out, out + length);
  OPENSSL_free(out);
  return bytes;
}

// Once the private key text exists, each later failure wipes it before returning. On success it is
// moved into the result, and wiping becomes the caller's concern.
util::Expected<GeneratedIdentity, Error> generate_self_signed() {
  ErrorQueueScope errors;
  PkeyPtr key(EVP_RSA_gen(kRsaBits));
  if (!key) return unexpected(openssl_error("Failed to generate the RSA key"));

  auto private_pem = private_key_pem(key.get());
  if (!private_pem) return unexpected(std::move(private_pem).error());
  auto public_pem = public_key_pem(key.get());
  if (!public_pem) {
    OPENSSL_cleanse(private_pem->data(), private_pem->size());
    return unexpected(std::move(public_pem).error());
  }
  auto cert = build_certificate(key.get());
  if (!cert) {
    OPENSSL_cleanse(private_pem->data(), private_pem->size());
    return unexpected(std::move(cert).error());
  }

  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert->get()) != 1) {
    OPENSSL_cleanse(private_pem->data(), private_pem->size());
    return unexpected(openssl_error("Failed to encode the certificate"));
  }
  // The handle takes its own reference, so it and the owning pointer can each release the
  // certificate. The fingerprint is then taken over the DER bytes, not the PEM text.
  const Certificate shared = Certificate::share(cert->get());
  const std::vector<std::uint8_t> der = shared.der();

  GeneratedIdentity identity;
  identity.private_key_pem = std::move(*private_pem);
  identity.public_key_pem = std::move(*public_pem);
  identity.certificate_pem = bio_text(bio.get());
  identity.fingerprint = fingerprint_from_cert_der(der);
  return identity;
}

std::string fingerprint_from_cert_der(std::span<const std::uint8_t> der) {
  std::string hex = hash::to_hex(hash::sha256(der));
  for (char& c : hex) {
    // Digits stay as they are and only a to f are shifted, so "3b" becomes "3B".
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return hex;
}

// An empty handle or a key that cannot be encoded gives an empty string. The CR LF endings make
// this text differ from GeneratedIdentity::public_key_pem even for the same key, so the two should
// not be compared as strings.
std::string public_key_from_cert(const Certificate& certificate) {
  if (!certificate) return {};
  ErrorQueueScope errors;
  unsigned char* out = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.native()), &out);
  if (length <= 0 || out == nullptr) return {};
  const std::string pem = base64_pem(
      "PUBLIC KEY", std::span<const std::uint8_t>(out, static_cast<std::size_t>(length)), "\r\n");
  OPENSSL_free(out);
  return pem;
}

util::Expected<void, Error> verify_cert_from_cert(
    const Certificate& certificate, std::optional<std::string_view> expected_public_key_pem) {
  return verify_cert_at(
      certificate, expected_public_key_pem,
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

// The null test comes first because the checks after it use the raw pointer without testing it.
// The cheaper checks run before the signature: an expired certificate with the wrong key reports
// the time error.
util::Expected<void, Error> verify_cert_at(const Certificate& certificate,
                                           std::optional<std::string_view> expected_public_key_pem,
                                           std::chrono::sys_time<std::chrono::microseconds> now) {
  if (!certificate) return unexpected(Error("Certificate not found"));
  ErrorQueueScope errors;
  X509* cert = certificate.native();
  if (auto valid = check_validity(cert, now); !valid) return valid;
  if (expected_public_key_pem) {
    if (auto same = check_expected_key(cert, *expected_public_key_pem); !same) return same;
  }
  return check_self_signature(cert);
}

}  // namespace trevalin::crypto::cert
