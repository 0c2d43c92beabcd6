// The syntax, type and runtime reports printed when a run fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvith::check {
struct TypeError;
}

namespace morvith::cli {

// One report entry: where it points and what it says.
struct Formatted {
  std::string linecol;
  std::string message;
  std::string hint;
  std::string file;
  int lineNum = 0;
  int colNum = 0;
};

// Splits "message at file:line:col" into its parts (the last " at ", the last two colons).
Formatted SplitLocation(std::string_view text);
// Splits a location "file:line:col" by its last two colons into `f`.
void SplitLocationColons(std::string_view location, Formatted& f);

std::string SyntaxHint(std::string_view message);
std::string TypeHint(std::string_view message);

std::string RenderLabel(std::string_view word);
std::string RenderSeparatorLine();

// Each builds the whole report text; the caller writes it to its stream.
std::string FormatParserErrors(const std::vector<std::string>& messages);
std::string FormatTypeErrors(const std::vector<check::TypeError>& errors);
std::string FormatRuntimeError(std::string_view text);

}  // namespace morvith::cli
