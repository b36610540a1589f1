/*
 * Turns an HttpFailure and the request URL into one of two wordings: HttpErrorMessage names the
 * URL's origin, ClientFailureText the URL without its password. Neither includes `detail` or
 * `refused`; a caller that wants the refusal text must read it itself.
 */
#include "net/net_errors.h"

#include "net/url.h"

namespace orva::net {

// The time-out flag is tested before the stage, so a body read that timed out says "HTTP request
// timed out" and not "HTTP response body failed".
std::string HttpErrorMessage(const HttpFailure& failure, std::string_view url_text) {
  std::string text;
  if (failure.timed_out) {
    text = "HTTP request timed out";
  } else {
    switch (failure.stage) {
      case FailureStage::kConnect: text = "HTTP connection failed"; break;
      case FailureStage::kBuild: text = "HTTP request build failed"; break;
      case FailureStage::kRequest: text = "HTTP request failed"; break;
      case FailureStage::kRedirect: text = "HTTP redirect failed"; break;
      case FailureStage::kStatus: text = "HTTP status failed"; break;
      case FailureStage::kBody: text = "HTTP response body failed"; break;
      case FailureStage::kDecode: text = "HTTP response decode failed"; break;
      case FailureStage::kUpgrade: text = "HTTP request failed"; break;
    }
  }
  if (auto origin = UrlOrigin(url_text)) text += " for " + *origin;
  return text;
}

std::string WithEgress(const std::string& text, std::string_view egress_label) {
  return text + " (egress: " + std::string(egress_label) + ")";
}

// Looks at the stage alone; a time-out gets the wording of the stage where it happened.
std::string ClientFailureText(const HttpFailure& failure, std::string_view url_text) {
  std::string text;
  switch (failure.stage) {
    case FailureStage::kBuild: text = "builder error"; break;
    case FailureStage::kConnect:
    case FailureStage::kRequest: text = "error sending request"; break;
    case FailureStage::kRedirect: text = "error following redirect"; break;
    case FailureStage::kStatus: text = "HTTP status error"; break;
    case FailureStage::kBody: text = "request or response body error"; break;
    case FailureStage::kDecode: text = "error decoding response body"; break;
    case FailureStage::kUpgrade: text = "error upgrading connection"; break;
  }
  if (failure.concerns_url) {
    // A URL that does not parse is left out instead of being echoed raw, since its password could
    // not be removed.
    auto url = ParseUrl(url_text);
    if (url.ok()) text += " for url (" + url->HrefWithoutPassword() + ")";
  }
  return text;
}

}  // namespace orva::net
