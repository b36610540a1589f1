// Environment fix-ups made at start, while the process has one thread: the
// web view's HEVC switch and the loopback entries of the proxy exclusions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva::app {

inline constexpr const char kBrowserArgsVar[] = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char kHevcSwitch[] = "--enable-features=PlatformHEVCDecoderSupport";
inline constexpr const char kHevcFeature[] = "PlatformHEVCDecoderSupport";

// The new value of the browser-switch variable, given its old value (none
// when unset). An unset, empty or non-UTF-8 value becomes the switch alone;
// a value that names the feature anywhere (case-sensitive) stays as it is;
// any other value gets the switch appended after one blank.
std::string FixBrowserArgs(const std::optional<std::string>& value);

// The new value of NO_PROXY / no_proxy: the comma-separated pieces trimmed
// of Unicode white space, empty pieces dropped, then "localhost",
// "127.0.0.1" and "::1" appended where no piece equals them ignoring ASCII
// case. An unset or non-UTF-8 value counts as empty.
std::string FixNoProxy(const std::optional<std::string>& value);

// Applies both fix-ups to the process environment. Returns the fatal
// message ("failed to set environment variable ...") when a variable cannot
// be written, empty on success.
std::string ApplyEnvironmentFixups();

}  // namespace orva::app
