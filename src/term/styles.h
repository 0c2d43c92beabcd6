// Terminal styles for console reports and notices: colours (plain or adaptive to a light or
// dark background), bold, italic and inner spacing, rendered with ANSI escape sequences as far
// as the output's colour profile allows (none at all when the output is not a terminal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvith::term {

enum class ColorProfile : uint8_t {
  kAscii,      // no escape sequences
  kAnsi16,     // the 16 basic colours
  kAnsi256,    // the 256-colour palette
  kTrueColor,  // 24-bit RGB
};

struct TerminalInfo {
  ColorProfile profile = ColorProfile::kAscii;
  bool darkBackground = true;
};

// Profile from the facts about an output: not a terminal, a non-empty NO_COLOR or TERM=dumb
// give kAscii; COLORTERM=truecolor/24bit gives kTrueColor; a TERM naming 256 colours kAnsi256;
// any other terminal kAnsi16.
ColorProfile ProfileFromEnv(bool isTerminal, std::string_view term, std::string_view colorTerm,
                            std::string_view noColor);
// Background from COLORFGBG ("fg;bg"): light for background colours 7 and 15, dark otherwise
// and when unknown.
bool DarkBackgroundFromEnv(std::string_view colorFgBg);
// Detects the profile of output file descriptor `fd` and the background from the environment.
TerminalInfo DetectTerminal(int fd);

// The renderer every style uses unless told otherwise: detected from standard output on first
// use. Tests and callers that write elsewhere may replace it.
TerminalInfo DefaultTerminal();
void SetDefaultTerminal(TerminalInfo info);

// A colour as "#RRGGBB" text; an adaptive colour has different light and dark values. Empty
// means unset.
struct Color {
  std::string_view Light;
  std::string_view Dark;
  constexpr bool isSet() const { return !Light.empty() || !Dark.empty(); }
};
constexpr Color Hex(std::string_view rgb) { return Color{rgb, rgb}; }
constexpr Color Adaptive(std::string_view light, std::string_view dark) {
  return Color{light, dark};
}

class Style {
 public:
  constexpr Style() = default;

  constexpr Style Foreground(Color c) const {
    Style s = *this;
    s.fg_ = c;
    return s;
  }
  constexpr Style Background(Color c) const {
    Style s = *this;
    s.bg_ = c;
    return s;
  }
  constexpr Style Bold(bool on) const {
    Style s = *this;
    s.bold_ = on;
    return s;
  }
  constexpr Style Italic(bool on) const {
    Style s = *this;
    s.italic_ = on;
    return s;
  }
  // Inner spacing in spaces on the left and right of every line.
  constexpr Style Padding(int left, int right) const {
    Style s = *this;
    s.padLeft_ = left < 0 ? 0 : left;
    s.padRight_ = right < 0 ? 0 : right;
    return s;
  }

  // The text with its spacing, each line wrapped in the style's escape sequences.
  std::string Render(std::string_view text) const;
  std::string Render(std::string_view text, TerminalInfo terminal) const;

 private:
  Color fg_;
  Color bg_;
  bool bold_ = false;
  bool italic_ = false;
  int padLeft_ = 0;
  int padRight_ = 0;
};

// The shared style sheet.
inline constexpr Style WarningLabelStyle =
    Style().Foreground(Hex("#000000")).Background(Hex("#f6c95b")).Padding(1, 1);
inline constexpr Style ErrorLabelStyle =
    Style().Foreground(Hex("#ffffff")).Background(Hex("#e0334d")).Padding(1, 1);
inline constexpr Style RuntimeLabelStyle =
    Style().Foreground(Hex("#ffffff")).Background(Hex("#b00020")).Bold(true).Padding(1, 1);
inline constexpr Style InfoLabelStyle =
    Style().Foreground(Hex("#ffffff")).Background(Hex("#2196f3")).Padding(1, 1);
inline constexpr Style FileHeaderStyle =
    Style().Foreground(Adaptive("#3B82F6", "#3B82F6")).Bold(true);
inline constexpr Style LineColStyle = Style().Foreground(Adaptive("#14B8A6", "#14B8A6")).Bold(true);
inline constexpr Style HintStyle = Style().Foreground(Adaptive("#6B7280", "#9ca3af")).Italic(true);
inline constexpr Style CaretStyle = Style().Foreground(Adaptive("#EC4899", "#EC4899")).Bold(true);
inline constexpr Style SourceLineStyle =
    Style().Foreground(Adaptive("#111827", "#E5E7EB")).Background(Adaptive("#F3F4F6", "#111827"));
inline constexpr Style BulletStyle = Style().Foreground(Adaptive("#64748B", "#94A3B8"));
inline constexpr Style SeparatorStyle = Style().Foreground(Adaptive("#64748B", "#374151"));

}  // namespace morvith::term
