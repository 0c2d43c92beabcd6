// What the mutex and rwmutex methods share: the receiver checks and the result tuples.
#pragma once

#include <string>
#include <string_view>

#include "stdlib/library.h"
#include "value/mutex.h"

namespace morvith::stdlib::modules::sync {

// The receiver of `object.method()` as T, or the misuse answer in `failure`.
template <class T>
T* Receiver(Args args, std::string_view object, std::string_view method, Value& failure) {
  std::string name = std::string(object) + "." + std::string(method) + "()";
  if (args.size() != 1) {
    failure = Fail(name + " requires no arguments");
    return nullptr;
  }
  T* receiver = args[0].as<T>();
  if (!receiver) failure = Fail("invalid receiver type for " + name);
  return receiver;
}

// (true, None), (false, None) and (false, error) of the lock methods.
inline Value Succeeded() { return Ok(value::TrueValue); }
inline Value TryFailed() { return Ok(value::FalseValue); }
inline Value Refused(std::string message) {
  return value::MakeTuple({value::FalseValue, value::MakeErrorValue(std::move(message))});
}

// The context stored with a holder: it is never cancelled.
const value::Ref<value::CancelToken>& NeverCancelled();

}  // namespace morvith::stdlib::modules::sync
