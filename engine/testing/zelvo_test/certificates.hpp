#pragma once

// Certificates made for the occasion: self-signed ones with a chosen validity
// window, ones whose signature does not match their key, and a leaf issued by
// an authority. Made with OpenSSL directly, not with the engine's generator,
// so that the engine's checks meet certificates it did not make.

#include <string>

namespace zelvo_test {

struct Identity {
  std::string cert_pem;
  std::string key_pem;
  // SHA-256 of the certificate's DER, upper-case hex: the device fingerprint.
  std::string fingerprint;
};

// A certificate valid from now + `not_before_seconds` to now +
// `not_after_seconds`; an expired one when both lie in the past. With
// `signed_by_other_key`, its signature is made by a key other than its own.
Identity self_signed_identity(long not_before_seconds, long not_after_seconds,
                              bool signed_by_other_key = false);

// A leaf issued by a freshly made authority; `chain_pem` holds the leaf
// followed by the authority's certificate.
struct IssuedLeaf {
  Identity leaf;
  std::string chain_pem;
};
IssuedLeaf ca_issued_leaf();

// The device fingerprint of a certificate in PEM; empty when it does not parse.
std::string fingerprint_of_pem(const std::string& cert_pem);

}  // namespace zelvo_test
