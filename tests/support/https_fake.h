// A fake HTTPS service on 127.0.0.1 (tests/support/https_fake_server.py) with
// a certificate of a CA made for the test. One owner; not thread-safe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orva::testing {

// Makes, in `dir`, a CA named `ca_name` (ca.pem, ca.key) and a certificate
// for 127.0.0.1 signed by it (srv.pem, srv.key). Answers the exit status of
// the openssl runs: 0 on success.
int MakeTestCertificates(const std::filesystem::path& dir, const std::string& ca_name);

class HttpsFake {
 public:
  HttpsFake() = default;
  ~HttpsFake() { Stop(); }
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  // Starts the server over `root` with the given certificate and key;
  // `options` go before them (for example {"--folder", "/x/"}). Answers the
  // port it listens on, or 0 when it did not start.
  int Start(const std::filesystem::path& root, const std::filesystem::path& cert,
            const std::filesystem::path& key, const std::vector<std::string>& options = {});
  // Ends the server (closes its standard input) and waits for it.
  void Stop();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

}  // namespace orva::testing
