#include "capability/app_plugin.h"

#include <filesystem>
#include <unistd.h>

namespace orva::capability {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> TextArg(const Json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

std::string InvalidArg(const char* key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`";
}

std::string CurrentFolder() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string("/") : p.string();
}

}  // namespace

bool HandleAppCommand(const AppInfo& info, std::string_view command, const Json&, const Respond& respond) {
  if (command == "name") {
    respond(ipc::Reply::Value(info.name));
  } else if (command == "version") {
    respond(ipc::Reply::Value(info.version));
  } else if (command == "identifier") {
    respond(ipc::Reply::Value(info.identifier));
  } else if (command == "framework_version") {
    respond(ipc::Reply::Value(kFrameworkVersion));
  } else if (command == "platform") {
    respond(ipc::Reply::Value("linux"));
  } else if (command == "bundle_type") {
    respond(ipc::Reply::Null());
  } else if (command == "supports_multiple_windows") {
    respond(ipc::Reply::Value(false));
  } else if (command == "register_listener" || command == "remove_listener") {
    respond(ipc::Reply::Null());
  } else {
    return false;
  }
  return true;
}

bool HandlePathCommand(std::string_view command, const Json& args, const Respond& respond) {
  if (command == "join" || command == "resolve") {
    if (!args.contains("paths") || !args["paths"].is_array()) {
      respond(ipc::Reply::Error(InvalidArg("paths", command)));
      return true;
    }
    fs::path out = command == "resolve" ? fs::path(CurrentFolder()) : fs::path();
    for (const Json& p : args["paths"]) {
      if (!p.is_string()) {
        respond(ipc::Reply::Error(InvalidArg("paths", command)));
        return true;
      }
      out /= p.get<std::string>();
    }
    std::string text = out.lexically_normal().string();
    respond(ipc::Reply::Value(text.empty() ? "." : text));
    return true;
  }
  if (command != "basename" && command != "dirname" && command != "extname" && command != "is_absolute" &&
      command != "normalize") {
    return false;
  }
  auto path = TextArg(args, "path");
  if (!path) {
    respond(ipc::Reply::Error(InvalidArg("path", command)));
    return true;
  }
  fs::path p(*path);
  if (command == "is_absolute") {
    respond(ipc::Reply::Value(p.is_absolute()));
  } else if (command == "normalize") {
    std::string text = p.lexically_normal().string();
    respond(ipc::Reply::Value(text.empty() ? "." : text));
  } else if (command == "dirname") {
    fs::path parent = p.lexically_normal().parent_path();
    if (parent.empty()) {
      respond(ipc::Reply::Error("Could not get parent of path"));
    } else {
      respond(ipc::Reply::Value(parent.string()));
    }
  } else {
    fs::path name = p.lexically_normal();
    if (!name.has_filename()) name = name.parent_path();
    if (command == "extname") {
      std::string ext = name.filename().extension().string();
      if (ext.empty()) {
        respond(ipc::Reply::Error("Could not get extension of path"));
      } else {
        respond(ipc::Reply::Value(ext.substr(1)));
      }
    } else {
      std::string base = name.filename().string();
      if (auto ext = TextArg(args, "ext"); ext && base.size() > ext->size() &&
                                           base.compare(base.size() - ext->size(), ext->size(), *ext) == 0) {
        base.resize(base.size() - ext->size());
      }
      respond(ipc::Reply::Value(base));
    }
  }
  return true;
}

}  // namespace orva::capability
