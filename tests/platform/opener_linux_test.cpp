// The Linux system opener with a fake `xdg-open` on PATH that records its
// arguments, and a fake file manager on a private D-Bus session bus.
#include "platform/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gio/gio.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orva::testing {
namespace {

namespace fs = std::filesystem;

// Installs a fake xdg-open in `bin` that appends "[arg]" per argument and
// "argc=N" to `log`, then exits with $ORVA_FAKE_OPEN_EXIT (default 0).
void InstallFakeXdgOpen(const fs::path& bin) {
  // Each argument gets its own bracketed line, so an argument split at a space would show as two
  // lines and a higher argc.
  WriteFile(bin / "xdg-open",
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$ORVA_FAKE_OPEN_LOG\"; done\n"
            "printf 'argc=%s\\n' \"$#\" >> \"$ORVA_FAKE_OPEN_LOG\"\n"
            "exit ${ORVA_FAKE_OPEN_EXIT:-0}\n");
  // Without the execute bit the PATH search would pass over this script and could reach a real
  // xdg-open.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Gives each test a fake opener and an environment that leads to it. The members depend on their
// order: t_ is built first because the variables below are made from its path, and it is destroyed
// last, after they are gone.
class LinuxOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFakeXdgOpen(t_ / "bin"); }

  TempDir t_;
  // The fake's folder comes first so that it wins, while the old PATH stays behind it for the
  // tools that the script and the tests need.
  ScopedEnv path_{"PATH", (t_ / "bin").string() + ":" + std::string(std::getenv("PATH"))};
  ScopedEnv log_{"ORVA_FAKE_OPEN_LOG", (t_ / "open.log").string()};
  // No socket exists at this path, so a reveal finds no session bus and has to take its fallback.
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t_ / "no-bus").string()};
};

TEST_F(LinuxOpenerTest, HandsTheTargetOverAsOneArgumentWithoutAShell) {
  // The target holds a command substitution, a semicolon, both kinds of quote, a backtick and a
  // space. A shell that expanded it would create the pwned file, and word splitting would raise
  // argc above 1.
  std::string target = "https://127.0.0.1:9/p?q=1&x=$(touch " + (t_ / "pwned").string() + ");'\"` a";
  ASSERT_TRUE(platform::SystemOpener().Open(target).ok());
  EXPECT_EQ(ReadFile(t_ / "open.log"), "[" + target + "]\nargc=1\n");
  EXPECT_FALSE(fs::exists(t_ / "pwned"));
}

// The ./ prefix keeps xdg-open from reading the target as one of its own options.
TEST_F(LinuxOpenerTest, ATargetLikeAnOptionIsPassedAsAPath) {
  ASSERT_TRUE(platform::SystemOpener().Open("--help").ok());
  EXPECT_EQ(ReadFile(t_ / "open.log"), "[./--help]\nargc=1\n");
}

TEST_F(LinuxOpenerTest, AFailingOpenerIsReported) {
  // The fake script reads this variable when it ends, so it logs its arguments as usual and then
  // exits with 4.
  ScopedEnv exit_code("ORVA_FAKE_OPEN_EXIT", "4");
  auto s = platform::SystemOpener().Open("/no/such/file");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "系统打开程序失败（xdg-open 退出码 4）：/no/such/file");
}

// With no file manager to select the file, the folder w that holds it is opened instead, not
// out.png itself.
TEST_F(LinuxOpenerTest, RevealWithoutAFileManagerOpensTheParentFolder) {
  WriteFile(t_ / "w" / "out.png", "");
  ASSERT_TRUE(platform::SystemOpener().Reveal(t_ / "w" / "out.png").ok());
  EXPECT_EQ(ReadFile(t_ / "open.log"), "[" + (t_ / "w").string() + "]\nargc=1\n");
}

// A file manager answering ShowItems on a private session bus, served from a
// thread of its own.
class FakeFileManager {
 public:
  // Returns only after the serving thread has set ready_. By then loop_ and owned_ have their
  // final values, which is why the destructor and owned() read them without the lock.
  explicit FakeFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { Serve(address); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }
  // Quitting the loop lets Serve run its cleanup and return; the join must come before the members
  // that the thread uses are destroyed.
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  // Returns a copy taken under the lock, since OnCall appends from the serving thread.
  std::vector<std::string> uris() {
    std::lock_guard lock(mu_);
    return uris_;
  }

 private:
  // Runs on the serving thread, inside its main loop. The URIs are stored before the reply goes
  // out, so a caller that has its answer can rely on uris() being complete.
  static void OnCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (std::string(method) == "ShowItems") {
      GVariantIter* iter = nullptr;
      const char* startup = nullptr;
      // The & in the format borrows strings owned by params, so they are not freed here; push_back
      // makes the lasting copy. The iterator is newly allocated and must be freed.
      g_variant_get(params, "(as&s)", &iter, &startup);
      const char* uri = nullptr;
      std::lock_guard lock(self->mu_);
      while (g_variant_iter_next(iter, "&s", &uri)) self->uris_.push_back(uri);
      g_variant_iter_free(iter);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void Serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GLib delivers method calls to the context that is the thread default at registration, so
    // this push has to come before the object is registered.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
    if (conn && node) {
      g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      // The name is requested after the object is registered, so that a caller who finds the name
      // also finds the object behind it.
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // A failed call leaves reply null and owned_ false, which the test reports before it tries
        // a reveal.
        owned_ = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      // Reached even when the connection failed; otherwise the constructor would wait forever.
      std::lock_guard lock(mu_);
      ready_ = true;
      cv_.notify_all();
    }
    // Blocks until the destructor quits the loop. The cleanup below then runs on this same thread,
    // which is required for popping the context it pushed.
    g_main_loop_run(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> uris_;
};

// Starts a private session bus; ends it when destroyed.
class PrivateBus {
 public:
  // With --fork the started process ends while the daemon lives on, so pclose returns at once. The
  // address is read first and the process id second, in the order the daemon prints them.
  PrivateBus() {
    FILE* p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!p) return;
    std::array<char, 512> line{};
    if (fgets(line.data(), line.size(), p)) address_ = line.data();
    if (fgets(line.data(), line.size(), p)) pid_ = std::atoi(line.data());
    pclose(p);
    while (!address_.empty() && (address_.back() == '\n')) address_.pop_back();
  }
  ~PrivateBus() {
    // The id stays 0 when nothing started; kill with 0 would signal the test's own process group.
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  int pid_ = 0;
};

// Runs in a hostcall child so that the session-bus connection of this test
// process is never bound to a bus that the test then ends.
TEST(RevealOverDbusTest, TheFileManagerIsAskedToShowTheFile) {
  // Destruction runs backwards: the file manager leaves first, then its bus ends, then the folder
  // is removed.
  TempDir t;
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  FakeFileManager manager(bus.address());
  ASSERT_TRUE(manager.owned());
  InstallFakeXdgOpen(t / "bin");
  WriteFile(t / "w" / "镜 1.png", "");
  // The child gets the private bus and the fake opener through its environment, so this process's
  // own variables stay unchanged.
  std::string command = "env DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' PATH='" + (t / "bin").string() +
                        ":/usr/bin:/bin' ORVA_FAKE_OPEN_LOG='" + (t / "open.log").string() + "' " +
                        ORVA_BUILD_DIR + "/hostcall reveal_artifact '{\"root\":\"" + (t / "w").string() +
                        "\",\"name\":\"镜 1.png\"}'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::array<char, 512> out{};
  std::string text;
  while (fgets(out.data(), out.size(), p)) text += out.data();
  pclose(p);
  EXPECT_EQ(text, "OK null\n");
  // The file name arrives percent-encoded: 镜 is the UTF-8 bytes E9 95 9C, and the space becomes
  // %20.
  EXPECT_EQ(manager.uris(), std::vector<std::string>{"file://" + (t / "w").string() + "/%E9%95%9C%201.png"});
  EXPECT_FALSE(fs::exists(t / "open.log"));  // nothing fell back to opening the folder
}

}  // namespace
}  // namespace orva::testing
