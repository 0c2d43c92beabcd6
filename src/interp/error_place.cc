/*
 * Remembers one error at a time, matched by identity, with its position.
 */
#include "interp/error_place.h"

namespace morvith::interp {

std::optional<syntax::Position> ErrorPlaces::Of(const Value& error) const {
  if (error_.isNull() || !error_.identical(error)) return std::nullopt;
  return at_;
}

void ErrorPlaces::Note(const Value& error, const syntax::Position& at) {
  // An error skipped for lacking a positive line can still be noted by an outer statement.
  if (error_.identical(error) || at.Line <= 0) return;
  error_ = error;
  at_ = at;
}

}  // namespace morvith::interp
