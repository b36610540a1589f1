// Hands work to the GTK main thread (the UI thread).
#pragma once

#include <functional>

namespace orva::webview {

// Queues `fn` to run on the main loop. Calls queued from any threads run in
// the order in which they were queued.
void PostToMainThread(std::function<void()> fn);

// True on the thread that runs the main loop.
bool OnMainThread();

}  // namespace orva::webview
