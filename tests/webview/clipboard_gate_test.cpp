/*
 * Checks with made-up times, so without sleeping, that a clipboard read passes only shortly after
 * Open and only for the page's own address. Open and Pass take the time as an argument, and a
 * Pass, granted or refused, uses up the opening.
 */
#include "webview/clipboard_gate.h"

#include <gtest/gtest.h>

namespace orva::webview {
namespace {

using std::chrono::milliseconds;
constexpr const char* kPage = "app://localhost/index.html#/workspace";

TEST(ClipboardReadGate, PassesOneReadRightAfterThePageOpenedIt) {
  ClipboardReadGate gate;
  ClipboardReadGate::Clock::time_point t0{std::chrono::seconds(100)};
  EXPECT_FALSE(gate.Pass(t0, kPage));  // never opened
  gate.Open(t0);
  EXPECT_TRUE(gate.Pass(t0 + milliseconds(5), kPage));
  EXPECT_FALSE(gate.Pass(t0 + milliseconds(6), kPage));  // one read per opening
}

TEST(ClipboardReadGate, RefusesLateReadsAndOtherDocuments) {
  struct Case {
    milliseconds after;
    const char* uri;
  };
  // The first case is 1 ms too late; the others come in time, so only their address can refuse
  // them. A plain prefix test on the host would accept localhost.example.
  for (const Case& c : {Case{ClipboardReadGate::kOpenFor + milliseconds(1), kPage},
                        Case{milliseconds(10), "app://localhost.example/"},
                        Case{milliseconds(10), "https://example.com/"},
                        Case{milliseconds(10), ""}}) {
    ClipboardReadGate gate;
    ClipboardReadGate::Clock::time_point t0{std::chrono::seconds(100)};
    gate.Open(t0);
    EXPECT_FALSE(gate.Pass(t0 + c.after, c.uri)) << c.uri << " after " << c.after.count() << " ms";
    // A refused request closes the gate as well.
    EXPECT_FALSE(gate.Pass(t0 + c.after, kPage));
  }
}

}  // namespace
}  // namespace orva::webview
