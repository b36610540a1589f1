/*
 * Builds the handler rows of two plug-ins, each row pairing a command name and its argument keys
 * with a function that answers through call.respond. App rows reply with values fixed when the
 * rows are built. Path rows work on the text of a path with std::filesystem and do not check
 * whether it exists; only resolve asks the system for something, the current folder, at each call.
 */
#include "capability/app_plugin.h"

#include <unistd.h>

#include <filesystem>

#include "ipc/arg_key.h"

namespace orva::capability {
namespace {

namespace fs = std::filesystem;

// Falls back to the root when the current folder cannot be read, for instance after it was
// deleted, so resolve still has an absolute start.
std::string CurrentFolder() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string("/") : p.string();
}

}  // namespace

std::vector<PluginRow> AppPluginRows(const AppInfo& info) {
  auto value = [](Json v) {
    return [v = std::move(v)](PluginCall call) { call.respond(ipc::Reply::Value(v)); };
  };
  // This system sends no app-level events: listeners are accepted and never called.
  auto accept = [](PluginCall call) { call.respond(ipc::Reply::Null()); };
  return {
      {"name", {}, value(info.name)},
      {"version", {}, value(info.version)},
      {"identifier", {}, value(info.identifier)},
      {"framework_version", {}, value(kFrameworkVersion)},
      {"platform", {}, value("linux")},
      {"bundle_type", {}, value(Json())},
      {"supports_multiple_windows", {}, value(false)},
      {"register_listener", {}, accept},
      {"remove_listener", {}, accept},
  };
}

namespace {

constexpr auto kPaths = ipc::keys::TextList("paths");
constexpr auto kPath = ipc::keys::Text("path");

// join and resolve: the paths one after another, lexically normalised.
PluginRun Join(bool from_current_folder) {
  return [from_current_folder](PluginCall call) {
    fs::path out = from_current_folder ? fs::path(CurrentFolder()) : fs::path();
    // An absolute entry replaces what came before it: /a, b, ../c gives /a/c, but a, /b gives /b.
    for (const std::string& p : ipc::Read(call.args, kPaths)) out /= p;
    std::string text = out.lexically_normal().string();
    call.respond(ipc::Reply::Value(text.empty() ? "." : text));
  };
}

void IsAbsolute(PluginCall call) {
  call.respond(ipc::Reply::Value(fs::path(ipc::Read(call.args, kPath)).is_absolute()));
}

void Normalize(PluginCall call) {
  std::string text = fs::path(ipc::Read(call.args, kPath)).lexically_normal().string();
  call.respond(ipc::Reply::Value(text.empty() ? "." : text));
}

void Dirname(PluginCall call) {
  // A bare a.txt has an empty parent and takes the error branch; /a/../b/c.txt gives /b.
  fs::path parent = fs::path(ipc::Read(call.args, kPath)).lexically_normal().parent_path();
  if (parent.empty()) {
    call.respond(ipc::Reply::Error("Could not get parent of path"));
  } else {
    call.respond(ipc::Reply::Value(parent.string()));
  }
}

// The last name of the path; a trailing separator does not count.
fs::path LastName(const std::string& path) {
  fs::path name = fs::path(path).lexically_normal();
  // /a/b/ ends in an empty name, so its parent /a/b is used and the result is b.
  if (!name.has_filename()) name = name.parent_path();
  return name.filename();
}

void Extname(PluginCall call) {
  std::string ext = LastName(ipc::Read(call.args, kPath)).extension().string();
  if (ext.empty()) {
    call.respond(ipc::Reply::Error("Could not get extension of path"));
  } else {
    // Drops the dot: a.tar.gz gives gz. A leading dot starts no extension, so .profile takes the
    // error branch above.
    call.respond(ipc::Reply::Value(ext.substr(1)));
  }
}

void Basename(PluginCall call) {
  std::string base = LastName(ipc::Read(call.args, kPath)).string();
  // An extension to strip that is not a text is ignored.
  const Json& ext = call.raw.contains("ext") ? call.raw["ext"] : Json();
  if (ext.is_string()) {
    const std::string& cut = ext.get_ref<const std::string&>();
    // The cut is plain text, dot included: clip.mp4 with .mp4 gives clip, but with mp4 it keeps
    // the dot. A name equal to the cut stays whole, so cutting does not empty it.
    if (base.size() > cut.size() && base.compare(base.size() - cut.size(), cut.size(), cut) == 0) {
      base.resize(base.size() - cut.size());
    }
  }
  call.respond(ipc::Reply::Value(base));
}

}  // namespace

std::vector<PluginRow> PathPluginRows() {
  return {
      {"join", {kPaths}, Join(false)},
      {"resolve", {kPaths}, Join(true)},
      {"is_absolute", {kPath}, IsAbsolute},
      {"normalize", {kPath}, Normalize},
      {"dirname", {kPath}, Dirname},
      {"extname", {kPath}, Extname},
      {"basename", {kPath}, Basename},
  };
}

}  // namespace orva::capability
