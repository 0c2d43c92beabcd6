// Process-wide budgets of the HTTP servers: how many connections may be open at once (from the
// process's descriptor limit) and how many bytes of request bodies may be held in memory. Over
// a budget a server stops accepting, or answers 503, instead of growing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvith::stdlib::modules::http {

// Request bodies buffered at once, all servers together.
inline constexpr int64_t kBodyBudget = int64_t{256} << 20;

// Waits until fewer connections are open than the cap allows, then counts one more. The wait
// touches no script value (collections may run meanwhile); when it begins, a line on standard
// error says why the server stopped accepting.
void TakeConnectionSlot();
void ReturnConnectionSlot();
size_t OpenConnections();
size_t ConnectionCap();

// Counts `bytes` more of buffered request bodies if the budget has room for them.
bool ReserveBodyBytes(int64_t bytes);
// Gives bytes back; once no body is held, the memory large bodies used goes back to the system.
void ReleaseBodyBytes(int64_t bytes);

}  // namespace morvith::stdlib::modules::http
