/*
 * Keeps the system awake through logind: Hold asks for a lock over the system bus and stores the
 * descriptor it gets, and Release or the destructor closes it. The state is fd_ alone, with -1 for
 * no lock, so after a failed Hold a later one simply tries again.
 */
#include "platform/power.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace orva::platform {
namespace {

// Holds the file descriptor that logind hands out for an inhibitor lock; the
// lock lasts until the descriptor is closed.
class LogindInhibitor : public PowerInhibitor {
 public:
  ~LogindInhibitor() override { Release(); }

  void Hold() override {
    if (fd_ >= 0) return;
    fd_ = Inhibit("sleep:idle");
    if (fd_ < 0) fd_ = Inhibit("sleep");
  }

  void Release() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  static int Inhibit(const char* what) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return -1;
    }
    GUnixFDList* out_fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit", g_variant_new("(ssss)", what, "Tovessa", "定时批次运行中", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &out_fds, nullptr, &error);
    int fd = -1;
    if (reply && out_fds) {
      // The reply carries only an index into the descriptor list that came with it.
      // g_unix_fd_list_get duplicates the entry, so fd stays open after out_fds is released.
      gint32 index = -1;
      g_variant_get(reply, "(h)", &index);
      fd = g_unix_fd_list_get(out_fds, index, nullptr);
    }
    if (reply) g_variant_unref(reply);
    if (out_fds) g_object_unref(out_fds);
    g_clear_error(&error);
    g_object_unref(bus);
    return fd;
  }

  int fd_ = -1;
};

}  // namespace

std::unique_ptr<PowerInhibitor> MakeSystemInhibitor() { return std::make_unique<LogindInhibitor>(); }

}  // namespace orva::platform
