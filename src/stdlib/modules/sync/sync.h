// The sync module: mutexes and read-write mutexes that tasks share, with ownership checks and
// debug reports. The lock operations are methods of the two objects.
#pragma once

#include <string>

#include "value/method_table.h"
#include "value/mutex.h"
#include "value/value.h"

namespace morvith::stdlib::modules::sync {

value::Ref<value::Module> Module();

// The running thread's identity as the lock records keep it: its decimal thread id.
std::string TaskIdentity();

// The method tables of the two lock objects (registered by Module()).
const value::MethodTable& MutexMethods();
const value::MethodTable& RWMutexMethods();

// "<message>\nDebug info:\n  Operation: ...": a mutex error with the lock's state.
std::string FormatMutexError(std::string_view operation, const value::Mutex& m,
                             std::string_view message);

// The texts of DebugMutex.
std::string DebugReport(const value::Mutex& m);
std::string DebugReport(const value::RWMutex& m);

}  // namespace morvith::stdlib::modules::sync
