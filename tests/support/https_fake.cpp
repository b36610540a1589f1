/*
 * Makes certificates with openssl and runs a Python HTTPS server as a child process held by two
 * pipes. Start reads the port from the first line the child prints; the pipe to its stdin stays
 * open until Stop closes it and reaps the child.
 */
#include "support/https_fake.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/shell.h"

namespace orva::testing {

namespace fs = std::filesystem;

int MakeTestCertificates(const fs::path& dir, const std::string& ca_name) {
  int status = -1;
  // The steps are joined by &&, so the first failure ends the chain and gives the status.
  RunShell("cd " + ShellQuote(dir.string()) +
               " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
               " -out ca.pem -days 2 -subj /CN=" + ca_name + " 2>/dev/null"
               " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key"
               " -out srv.csr -subj /CN=127.0.0.1 2>/dev/null"
               " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
               " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem"
               " -days 2 -extfile san.ext 2>/dev/null",
           &status);
  return status;
}

int HttpsFake::Start(const fs::path& root, const fs::path& cert, const fs::path& key,
                     const std::vector<std::string>& options) {
  const std::string script = std::string(ORVA_SOURCE_DIR) + "/tests/support/https_fake_server.py";
  std::vector<std::string> words = {"python3", script};
  words.insert(words.end(), options.begin(), options.end());
  for (const auto& p : {root, cert, key}) words.push_back(p.string());
  std::vector<char*> argv;
  // `argv` points into the strings of `words`, which must not change from here on.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // The server reads its stdin until Stop closes it.
  int in[2], out[2];
  if (pipe(in) != 0) return 0;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return 0;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Were this write end left open in the child, its stdin would never reach end of file.
    close(in[1]);
    close(out[0]);
    execvp("python3", argv.data());
    _exit(127);
  }
  close(in[0]);
  // With the parent's copy closed, fgets sees end of file if the child dies before printing a
  // port.
  close(out[1]);
  stdin_ = in[1];
  FILE* from = fdopen(out[0], "r");
  char line[32] = {0};
  const bool started = fgets(line, sizeof line, from) != nullptr;
  fclose(from);
  return started ? std::atoi(line) : 0;
}

void HttpsFake::Stop() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  // The reset makes a second Stop, such as the destructor's, do nothing.
  stdin_ = -1;
  pid_ = -1;
}

}  // namespace orva::testing
