// The printed form of a finding.
#include "check/type_error.h"

namespace morvith::check {

// Builds the text piece by piece, leaving out what has no data. The bracketed part needs both
// types, so a finding with only `Expected` set prints neither.
std::string TypeError::Error() const {
  std::string out;
  if (!Position.Filename.empty()) {
    out.append(Position.Filename);
    out += ':' + std::to_string(Position.Line) + ':' + std::to_string(Position.Column) + ": ";
  }
  out += "type error: ";
  out += Message;
  if (!Expected.empty() && !Actual.empty()) {
    out += " (expected " + Expected + ", got " + Actual + ")";
  }
  if (!Suggestion.empty()) {
    out += "\n  suggestion: " + Suggestion;
  }
  return out;
}

}  // namespace morvith::check
