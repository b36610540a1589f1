// Secret Service backend over libsecret's synchronous password calls. Each
// call runs its own main-loop iteration, so it may be used from the UI
// thread or any worker.
#include <libsecret/secret.h>
#include <sodium.h>

#include <string>

#include "platform/credential_store.h"

namespace orva::platform {

namespace {

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "com.palvo.workshop.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

class LibsecretBackend : public CredentialBackend {
 public:
  Outcome Read(std::string_view service, std::string_view account, std::string* value) override {
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &error, "service", s.c_str(),
                                                "account", a.c_str(), nullptr);
    if (error) {
      g_error_free(error);
      return Outcome::kFailed;
    }
    if (!secret) return Outcome::kNotFound;
    value->assign(secret);
    secret_password_free(secret);
    return Outcome::kOk;
  }

  bool Write(std::string_view service, std::string_view account, std::string_view value) override {
    std::string s(service), a(account), v(value);
    // The label is what keyring managers show; it names the entry, never the secret.
    std::string label = a + "." + s;
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             v.c_str(), nullptr, &error, "service", s.c_str(),
                                             "account", a.c_str(), nullptr);
    // Wipe our copy of the secret before the buffer is released.
    sodium_memzero(v.data(), v.size());
    if (error) {
      g_error_free(error);
      return false;
    }
    return ok;
  }

  Outcome Delete(std::string_view service, std::string_view account) override {
    std::string s(service), a(account);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(Schema(), nullptr, &error, "service", s.c_str(),
                                                  "account", a.c_str(), nullptr);
    if (error) {
      g_error_free(error);
      return Outcome::kFailed;
    }
    return removed ? Outcome::kOk : Outcome::kNotFound;
  }

};

}  // namespace

CredentialBackend& SystemCredentialBackend() {
  static LibsecretBackend backend;
  return backend;
}

}  // namespace orva::platform
