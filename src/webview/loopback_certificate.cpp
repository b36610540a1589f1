/*
 * Generates a key, fills in a certificate for it, signs the certificate with that same key and
 * returns both as PEM text. Each GnuTLS handle goes into an owning pointer as soon as it is
 * created, so every later return frees it. GnuTLS reports failure as a negative code, which Failed
 * turns into a message that names the step.
 */
#include "webview/loopback_certificate.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sodium.h>

#include <ctime>
#include <memory>

namespace orva::webview {
namespace {

struct KeyFree {
  void operator()(gnutls_x509_privkey_t k) const { gnutls_x509_privkey_deinit(k); }
};
struct CrtFree {
  void operator()(gnutls_x509_crt_t c) const { gnutls_x509_crt_deinit(c); }
};
using Key = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyFree>;
using Crt = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CrtFree>;

// Takes over a buffer that GnuTLS allocated: copies it, wipes it because it may hold the private
// key, and frees it. The datum's pointer is stale afterwards, until the next export fills it in
// again.
std::string Take(gnutls_datum_t& d) {
  std::string out(reinterpret_cast<const char*>(d.data), d.size);
  gnutls_memset(d.data, 0, d.size);
  gnutls_free(d.data);
  return out;
}

ErrorText Failed(const char* step, int rc) {
  return Err(std::string("loopback certificate: ") + step + ": " + gnutls_strerror(rc));
}

}  // namespace

Result<LoopbackCertificate> MakeLoopbackCertificate() {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return Err("loopback certificate: no random source");
  gnutls_x509_privkey_t raw_key = nullptr;
  if (int rc = gnutls_x509_privkey_init(&raw_key); rc < 0) return Failed("key", rc);
  Key key(raw_key);
  // For ECDSA the size argument carries the curve, packed by GNUTLS_CURVE_TO_BITS.
  if (int rc = gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA,
                                            GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
      rc < 0) {
    return Failed("key", rc);
  }
  gnutls_x509_crt_t raw_crt = nullptr;
  if (int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return Failed("certificate", rc);
  Crt crt(raw_crt);

  unsigned char serial[16];
  randombytes_buf(serial, sizeof serial);
  // DER integers are signed, so a first byte of 0xff would read as negative; the mask turns it
  // into 0x7f.
  serial[0] &= 0x7f;  // a positive number
  const unsigned char loopback[4] = {127, 0, 0, 1};
  const char cn[] = "127.0.0.1";
  time_t now = std::time(nullptr);
  // Braced initialisers run in order, so all the calls are made before the loop below looks at a
  // result, and the first failure is the one reported. The signature must stay last because it
  // covers the fields set before it, the public key included.
  struct Step {
    const char* name;
    int rc;
  } steps[] = {
      {"version", gnutls_x509_crt_set_version(crt.get(), 3)},
      {"serial", gnutls_x509_crt_set_serial(crt.get(), serial, sizeof serial)},
      {"validity", gnutls_x509_crt_set_activation_time(crt.get(), now - 60)},
      {"validity", gnutls_x509_crt_set_expiration_time(crt.get(), now + 365 * 24 * 3600)},
      {"name", gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, cn, sizeof cn - 1)},
      {"address", gnutls_x509_crt_set_subject_alt_name(crt.get(), GNUTLS_SAN_IPADDRESS, loopback, sizeof loopback,
                                                       GNUTLS_FSAN_SET)},
      {"key", gnutls_x509_crt_set_key(crt.get(), key.get())},
      {"constraints", gnutls_x509_crt_set_basic_constraints(crt.get(), 0, -1)},
      {"usage", gnutls_x509_crt_set_key_usage(crt.get(), GNUTLS_KEY_DIGITAL_SIGNATURE)},
      {"purpose", gnutls_x509_crt_set_key_purpose_oid(crt.get(), GNUTLS_KP_TLS_WWW_SERVER, 0)},
      {"signature", gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA256, 0)},
  };
  for (const Step& s : steps) {
    if (s.rc < 0) return Failed(s.name, s.rc);
  }

  LoopbackCertificate out;
  gnutls_datum_t d{};
  if (int rc = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_PEM, &d); rc < 0) return Failed("export", rc);
  out.cert_pem = Take(d);
  if (int rc = gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &d);
      rc < 0) {
    return Failed("export", rc);
  }
  out.key_pem = Take(d);
  return out;
}

}  // namespace orva::webview
