// Handing work to the thread that runs the desktop event loop.
#pragma once

#include <functional>

namespace qorm {

// Queues `work` for the default main context and returns at once; callable from any thread.
// Work posted from one thread runs in the order it was posted.
void post_to_main(std::function<void()> work);

// Whether the calling thread owns the default main context (the desktop's main thread).
bool on_main_thread();

}  // namespace qorm
