// The script threads that run HTTP handlers. A handler may block for as long as it likes (a
// sleep, a query, a request to another server), so the pool grows whenever every thread is busy;
// a thread that has had nothing to do for a while ends. Connections reach it only with a
// complete request, so an idle or slow peer never holds one of these threads.
#pragma once

#include <functional>

namespace morvith::stdlib::modules::http {

// Runs `job` on a handler thread (a script thread) as soon as one is free, starting one when
// none is. Never blocks; callable from any thread.
void RunOnHandlerThread(std::move_only_function<void()> job);

}  // namespace morvith::stdlib::modules::http
