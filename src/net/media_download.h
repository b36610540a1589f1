// The gateway's media download: one GET through the host, the whole body
// (at most 48 MiB, checked while it arrives) answered as a data URI, under a
// request id that cancel_gated_fetch can stop. Blocks its thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http_client.h"
#include "net/request_registry.h"

namespace orva::net {

inline constexpr size_t kMaxDownloadBytes = 50'331'648;  // 48 MiB
inline constexpr size_t kErrorExcerptChars = 160;
inline constexpr const char kImageTooLarge[] = "image too large";
inline constexpr const char kEmptyImage[] = "empty image download";

struct DownloadInput {
  std::string url;
  std::optional<std::string> proxy;
  std::optional<std::string> request_id;
};

// The read time-out of a download (the longest wait for the head or the
// next body piece); connect time-out and reconnect pause are the gated
// fetch's. Tests shorten it.
std::chrono::milliseconds DownloadReadTimeout();
void TEST_SetDownloadReadTimeout(std::chrono::milliseconds timeout);

// The MIME type of a downloaded file: PNG, JPEG, GIF and WebP by their
// first bytes, else an "image/…" content type, else "image/jpeg".
std::string ImageMimeOfDownload(std::string_view body, std::string_view content_type);

// "Media download failed with status <status> for <origin>", then
// " (<x-tengine-error>)" and ": " with the first 160 characters of the
// body's words joined by single blanks.
std::string DownloadStatusError(int status, std::string_view url,
                                   const std::optional<std::string>& error_header,
                                   std::string_view body_text);

// "dl-" and the nanoseconds since the Unix epoch.
std::string DefaultDownloadId();

// The whole command: register the id, download, unregister. Answers the
// data URI, "REQUEST_CANCELLED" or the failure text.
Result<std::string> RunGatedDownload(const DownloadInput& input, RequestRegistry& registry);

}  // namespace orva::net
