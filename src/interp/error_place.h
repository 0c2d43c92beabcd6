// Where a run-time error was raised, for reports of errors that carry no stack trace: the
// innermost statement the error passed up through. Kept only on a thread that asks for it (the
// shell, for the block it runs); elsewhere the evaluator pays one thread-local test per error.
#pragma once

#include <optional>

#include "interp/objects.h"
#include "syntax/token.h"

namespace morvith::interp {

class ErrorPlaces;

namespace internal {
inline thread_local ErrorPlaces* tErrorPlaces = nullptr;
}  // namespace internal

// For as long as it lives, the calling thread notes where errors are raised.
class ErrorPlaces {
 public:
  ErrorPlaces() : outer_(internal::tErrorPlaces) { internal::tErrorPlaces = this; }
  ~ErrorPlaces() { internal::tErrorPlaces = outer_; }
  ErrorPlaces(const ErrorPlaces&) = delete;
  ErrorPlaces& operator=(const ErrorPlaces&) = delete;

  // The statement `error` was first seen leaving, if it is the error noted last.
  std::optional<syntax::Position> Of(const Value& error) const;

  // The first statement an error leaves is the innermost one; the outer ones pass it on.
  void Note(const Value& error, const syntax::Position& at);

 private:
  ErrorPlaces* outer_;
  // Held, so that no later error can take its address while it is noted.
  Value error_;
  syntax::Position at_;
};

// Called by the evaluator with every error a statement gives.
inline void NoteErrorPlace(const Value& error, const syntax::Position& at) {
  if (internal::tErrorPlaces != nullptr) [[unlikely]] internal::tErrorPlaces->Note(error, at);
}

}  // namespace morvith::interp
