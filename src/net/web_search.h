// The agent's web search: one GET of the search page's result page for a
// query, reduced to at most 4,000 characters of plain text. The search
// page's address is a build setting (ORVA_WEB_SEARCH_BASE). Blocks its thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orva::net {

inline constexpr size_t kSearchTextLimit = 4000;
inline constexpr const char kSearchQueryMissing[] = "缺少搜索词 query";
inline constexpr const char kSearchFailed[] = "联网搜索失败：";
inline constexpr const char kSearchNothingParsed[] = "联网搜索无可解析结果（源可能改版或被拦截）";
inline constexpr const char kSearchUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// application/x-www-form-urlencoded serialisation of one value (UTF-8; a
// blank becomes "+"; all but letters, digits and "*-._" become "%XX").
std::string FormUrlEncode(std::string_view value);

// The search page's base address (scheme, host and port, no path).
std::string SearchEndpoint();
// Test-only: use another base address (a loopback fake); empty resets.
void TEST_SetSearchEndpoint(std::string base);

// The whole command: the page text for `query`, or the failure text.
Result<std::string> RunWebSearch(const std::string& query);

}  // namespace orva::net
