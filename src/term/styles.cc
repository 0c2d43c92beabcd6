// Colour-profile and background detection, colour approximation and style rendering.
#include "term/styles.h"

#include <fmt/core.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace morvith::term {
namespace {

// Channels are plain ints so that the differences taken in distance can go negative; parseHex
// yields values from 0 to 255.
struct Rgb {
  int r, g, b;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts exactly seven characters, so the short form "#fff" and an empty string both give
// nullopt. For "#f6c95b" the digit pairs become 15*16+6, 12*16+9 and 5*16+11, which is (246, 201,
// 91).
std::optional<Rgb> parseHex(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return std::nullopt;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = hexDigit(s[i + 1]);
    if (v[i] < 0) return std::nullopt;
  }
  return Rgb{v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

// The squared distance is enough because callers compare results with each other; its maximum,
// 3*255*255 = 195075, fits an int.
int distance(const Rgb& a, const Rgb& b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// The usual xterm values of the 16 basic colours.
constexpr std::array<Rgb, 16> kBasic = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

int nearestBasic(const Rgb& c) {
  int best = 0;
  for (int i = 1; i < 16; ++i) {
    // The strict comparison keeps the lower index on a tie.
    if (distance(c, kBasic[i]) < distance(c, kBasic[best])) best = i;
  }
  return best;
}

// Nearest entry of the 6x6x6 cube (16..231) or the grey ramp (232..255).
int nearest256(const Rgb& c) {
  constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  // Cut-offs lie about midway between neighbouring cube levels: 114 still maps to 95, while 115
  // gives (115-35)/40 = 2, which is 135. The formula alone would not fit the wider first gap from
  // 0 to 95.
  auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  int ri = level(c.r), gi = level(c.g), bi = level(c.b);
  Rgb cube{kLevels[ri], kLevels[gi], kLevels[bi]};
  int cubeIndex = 16 + 36 * ri + 6 * gi + bi;
  int avg = (c.r + c.g + c.b) / 3;
  // The ramp runs from 8 to 238 in steps of 10, so averages outside it are clamped to its ends.
  // Subtracting 3 rounds to the nearest step: 12 stays at index 0, 13 moves to index 1.
  int greyIndex = avg > 238 ? 23 : (avg < 8 ? 0 : (avg - 3) / 10);
  int greyLevel = 8 + 10 * greyIndex;
  Rgb grey{greyLevel, greyLevel, greyLevel};
  // A tie goes to the cube. For (246, 201, 91) the cube gives (255, 215, 95) at distance 293 and
  // the grey 178 is at 12722, so the result is 16+180+24+1 = 221.
  return distance(c, grey) < distance(c, cube) ? 232 + greyIndex : cubeIndex;
}

// Appends the SGR parameters of a colour; false when the colour is unset or malformed.
bool colorCode(std::string& seq, const Color& color, bool background, const TerminalInfo& t) {
  if (!color.isSet()) return false;
  // An adaptive colour with one side set passes isSet but fails here when the background picks the
  // empty side. Both checks come before the separator, so a rejected colour leaves seq without a
  // stray semicolon.
  auto rgb = parseHex(t.darkBackground ? color.Dark : color.Light);
  if (!rgb) return false;
  if (!seq.empty()) seq += ';';
  switch (t.profile) {
    case ColorProfile::kTrueColor:
      seq += fmt::format("{};2;{};{};{}", background ? 48 : 38, rgb->r, rgb->g, rgb->b);
      break;
    case ColorProfile::kAnsi256:
      seq += fmt::format("{};5;{}", background ? 48 : 38, nearest256(*rgb));
      break;
    case ColorProfile::kAnsi16: {
      int i = nearestBasic(*rgb);
      // Indexes 0 to 7 use the normal code ranges and 8 to 15 the bright ones: index 12 as a
      // foreground becomes 90+4 = 94.
      int base = i < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
      seq += std::to_string(base + i % 8);
      break;
    }
    case ColorProfile::kAscii:
      return false;
  }
  return true;
}

// An unset variable and an empty one look the same to the callers.
std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::mutex gDefaultMu;
// Stays empty until the first DefaultTerminal or SetDefaultTerminal call; guarded by gDefaultMu.
std::optional<TerminalInfo> gDefault;

}  // namespace

ColorProfile ProfileFromEnv(bool isTerminal, std::string_view term, std::string_view colorTerm,
                            std::string_view noColor) {
  // The order of the tests sets the priority: a non-empty NO_COLOR wins over COLORTERM, which in
  // turn wins over a 256-colour TERM.
  if (!isTerminal || !noColor.empty() || term == "dumb") return ColorProfile::kAscii;
  if (colorTerm == "truecolor" || colorTerm == "24bit") return ColorProfile::kTrueColor;
  if (term.find("256color") != std::string_view::npos) return ColorProfile::kAnsi256;
  return ColorProfile::kAnsi16;
}

bool DarkBackgroundFromEnv(std::string_view colorFgBg) {
  // Searching from the end takes the last field, so a value with three fields also works:
  // "15;default;0" yields "0", a dark background.
  auto semi = colorFgBg.rfind(';');
  if (semi == std::string_view::npos) return true;
  auto bg = colorFgBg.substr(semi + 1);
  return !(bg == "7" || bg == "15");
}

TerminalInfo DetectTerminal(int fd) {
  TerminalInfo info;
  info.profile =
      ProfileFromEnv(::isatty(fd) == 1, envOr("TERM"), envOr("COLORTERM"), envOr("NO_COLOR"));
  info.darkBackground = DarkBackgroundFromEnv(envOr("COLORFGBG"));
  return info;
}

TerminalInfo DefaultTerminal() {
  std::lock_guard lock(gDefaultMu);
  // Detection runs under the lock and at most once; a value stored earlier by SetDefaultTerminal
  // suppresses it, and later environment changes go unnoticed.
  if (!gDefault) gDefault = DetectTerminal(STDOUT_FILENO);
  return *gDefault;
}

void SetDefaultTerminal(TerminalInfo info) {
  std::lock_guard lock(gDefaultMu);
  gDefault = info;
}

std::string Style::Render(std::string_view text) const { return Render(text, DefaultTerminal()); }

std::string Style::Render(std::string_view text, TerminalInfo terminal) const {
  std::string seq;
  // Only the escape codes depend on the profile; padding is added below even for kAscii. Bold
  // white on #b00020 in true colour builds "1;38;2;255;255;255;48;2;176;0;32".
  if (terminal.profile != ColorProfile::kAscii) {
    if (bold_) seq += "1";
    if (italic_) seq += seq.empty() ? "3" : ";3";
    colorCode(seq, fg_, false, terminal);
    colorCode(seq, bg_, true, terminal);
  }
  std::string out;
  out.reserve(text.size() + seq.size() + 16);
  // Each line is styled on its own so that no sequence spans a line break.
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!seq.empty()) {
      out += "\x1b[";
      out += seq;
      out += 'm';
    }
    // Padding goes inside the sequence so that the background colour covers it.
    out.append(static_cast<size_t>(padLeft_), ' ');
    out += line;
    out.append(static_cast<size_t>(padRight_), ' ');
    if (!seq.empty()) out += "\x1b[0m";
    // Leaving before the newline is added keeps the line count of the text. Empty text still
    // yields one styled line, and "a\n" yields two, the second holding just padding.
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace morvith::term
