// Formatted scanning of one input line against a format, with the rules scripts know from
// Go-style Sscanf: blanks in the format match one or more blanks in the input (or its end), other
// characters match themselves, and each conversion skips leading blanks before reading.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace morvith::stdlib::modules::fmt {

// The destination of one conversion: 'd' integer, 'f' float, 's' word, 't' boolean.
using ScanTarget = char;

// Scans `line` against `format` into one value per target, in order. Fails with the scanner's
// message ("expected integer", "input does not match format", "EOF", ...).
std::expected<std::vector<value::Value>, std::string> ScanLine(std::string_view line,
                                                               std::string_view format,
                                                               std::span<const ScanTarget> targets);

}  // namespace morvith::stdlib::modules::fmt
