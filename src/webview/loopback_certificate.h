// A self-signed TLS certificate for 127.0.0.1, made in memory (GnuTLS) and
// never written to disk: the loopback media server gets a new one at each
// start, and the web view is told to accept exactly that one.
#pragma once

#include <string>

#include "base/result.h"

namespace orva::webview {

struct LoopbackCertificate {
  std::string cert_pem;  // "-----BEGIN CERTIFICATE-----…"
  std::string key_pem;   // PKCS#8, unencrypted; stays in this process
};

// An ECDSA P-256 key and a certificate for the IP address 127.0.0.1
// (subject alternative name), valid from a minute ago for a year.
Result<LoopbackCertificate> MakeLoopbackCertificate();

}  // namespace orva::webview
