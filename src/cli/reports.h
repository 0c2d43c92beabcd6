// The syntax, type and runtime reports printed when a run fails.
#pragma once

#include <functional>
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

// Where a report goes, piece by piece: a report is never built whole, since a failing script can
// make thousands of entries.
using ReportSink = std::function<void(std::string_view)>;

void PrintParserErrors(const ReportSink& out, const std::vector<std::string>& messages);
void PrintTypeErrors(const ReportSink& out, const std::vector<check::TypeError>& errors);
void PrintRuntimeError(const ReportSink& out, std::string_view text);

// The same reports as one text.
std::string FormatParserErrors(const std::vector<std::string>& messages);
std::string FormatTypeErrors(const std::vector<check::TypeError>& errors);
std::string FormatRuntimeError(std::string_view text);

}  // namespace morvith::cli
