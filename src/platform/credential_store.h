// The operating system's credential store:
// one text value per (service, account), read, written and deleted. On
// Linux this is the Secret Service over D-Bus (libsecret); tests may put a
// fake in its place. Implementations are thread-safe; error details of the
// store are dropped on purpose, so no secret can leak through them.
#pragma once

#include <string>
#include <string_view>

namespace orva::platform {

class CredentialBackend {
 public:
  enum class Outcome {
    kOk,        // done (read: `value` holds the secret)
    kNotFound,  // no entry for the account
    kFailed,    // the store was unreachable or refused
  };

  virtual ~CredentialBackend() = default;
  virtual Outcome Read(std::string_view service, std::string_view account, std::string* value) = 0;
  // Creates or replaces the entry; false when the store refused.
  virtual bool Write(std::string_view service, std::string_view account, std::string_view value) = 0;
  virtual Outcome Delete(std::string_view service, std::string_view account) = 0;
};

// The process-wide Secret Service backend: entries of our own schema with
// the attributes "service" and "account" in the default collection. Lookups
// match on the two attributes alone, so entries made by other tools with
// the same attributes (the keyring's command-line tool) are found too.
CredentialBackend& SystemCredentialBackend();

}  // namespace orva::platform
