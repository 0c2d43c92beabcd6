/*
 * Pins the exact text that styles render for a given terminal, from no escapes at all up to 24-bit
 * colour. The first three tests pass a TerminalInfo to Render, so the terminal running them plays
 * no part. Detection is checked through plain string arguments. The last test replaces the default
 * terminal, which stays replaced for whatever runs after it.
 */
#include "term/styles.h"

#include <gtest/gtest.h>

#include <string>

namespace morvith::term {
namespace {

// The second member says whether the background is dark: HintStyle renders 156;163;175 for true
// and the darker 107;114;128 for false.
constexpr TerminalInfo kPlain{ColorProfile::kAscii, true};
constexpr TerminalInfo kTrueDark{ColorProfile::kTrueColor, true};
constexpr TerminalInfo kTrueLight{ColorProfile::kTrueColor, false};

TEST(Styles, NoEscapesWithoutColour) {
  struct Case {
    const Style& style;
    std::string text, want;
  } cases[] = {
      {WarningLabelStyle, "WARNING", " WARNING "},
      {ErrorLabelStyle, "SYNTAX ERROR", " SYNTAX ERROR "},
      {RuntimeLabelStyle, "RUNTIME ERROR", " RUNTIME ERROR "},
      {InfoLabelStyle, "INFO", " INFO "},
      {FileHeaderStyle, "main.mrv", "main.mrv"},
      {HintStyle, "try this", "try this"},
      {SourceLineStyle, "x := 1", "x := 1"},
      {InfoLabelStyle, "a\nb", " a \n b "},
      {BulletStyle, "", ""},
  };
  // Padding is layout, not colour, so labels keep it on a plain terminal, on both sides of each
  // line.
  for (const auto& c : cases) EXPECT_EQ(c.style.Render(c.text, kPlain), c.want) << c.text;
}

TEST(Styles, TrueColourSequences) {
  struct Case {
    const Style& style;
    TerminalInfo terminal;
    std::string text, want;
  } cases[] = {
      {ErrorLabelStyle, kTrueDark, "TYPE ERROR",
       "\x1b[38;2;255;255;255;48;2;224;51;77m TYPE ERROR \x1b[0m"},
      {RuntimeLabelStyle, kTrueDark, "RUNTIME ERROR",
       "\x1b[1;38;2;255;255;255;48;2;176;0;32m RUNTIME ERROR \x1b[0m"},
      {HintStyle, kTrueDark, "hint", "\x1b[3;38;2;156;163;175mhint\x1b[0m"},
      {HintStyle, kTrueLight, "hint", "\x1b[3;38;2;107;114;128mhint\x1b[0m"},
      {SourceLineStyle, kTrueLight, "x", "\x1b[38;2;17;24;39;48;2;243;244;246mx\x1b[0m"},
      {SeparatorStyle, kTrueDark, "--\n--",
       "\x1b[38;2;55;65;81m--\x1b[0m\n\x1b[38;2;55;65;81m--\x1b[0m"},
  };
  // Each line carries its own opening sequence and reset, so no colour runs across a newline.
  // Label padding lies inside the run, so the background covers it.
  for (const auto& c : cases) EXPECT_EQ(c.style.Render(c.text, c.terminal), c.want) << c.text;
}

TEST(Styles, FewerColoursApproximate) {
  TerminalInfo t256{ColorProfile::kAnsi256, true};
  TerminalInfo t16{ColorProfile::kAnsi16, true};
  // A colour cube index is 16 + 36r + 6g + b: 16 is black, and 221 = 16 + 180 + 24 + 1 has r 5, g
  // 4, b 1.
  EXPECT_EQ(WarningLabelStyle.Render("W", t256), "\x1b[38;5;16;48;5;221m W \x1b[0m");
  EXPECT_EQ(WarningLabelStyle.Render("W", t16), "\x1b[30;43m W \x1b[0m");
  EXPECT_EQ(ErrorLabelStyle.Render("E", t16), "\x1b[97;41m E \x1b[0m");
  // A grey sits on the grey ramp rather than the cube.
  EXPECT_EQ(Style().Foreground(Hex("#808080")).Render("g", t256), "\x1b[38;5;244mg\x1b[0m");
  // A malformed colour is left out rather than sent half-made.
  EXPECT_EQ(Style().Foreground(Hex("red")).Bold(true).Render("r", t256), "\x1b[1mr\x1b[0m");
}

TEST(Styles, ProfileDetection) {
  struct Case {
    bool tty;
    std::string_view term, colorTerm, noColor;
    ColorProfile want;
  } cases[] = {
      {false, "xterm-256color", "truecolor", "", ColorProfile::kAscii},
      {true, "xterm-256color", "truecolor", "1", ColorProfile::kAscii},
      {true, "dumb", "", "", ColorProfile::kAscii},
      {true, "xterm-256color", "truecolor", "", ColorProfile::kTrueColor},
      {true, "xterm", "24bit", "", ColorProfile::kTrueColor},
      {true, "screen-256color", "", "", ColorProfile::kAnsi256},
      {true, "xterm", "", "", ColorProfile::kAnsi16},
  };
  // A missing tty or a non-empty noColor wins over "truecolor". Otherwise colorTerm is enough for
  // true colour, and without it the term name chooses between 256 and 16 colours.
  for (const auto& c : cases) {
    EXPECT_EQ(ProfileFromEnv(c.tty, c.term, c.colorTerm, c.noColor), c.want) << c.term;
  }
  // The last field is the background, so "0;default;7" is judged by its 7; an empty value counts
  // as dark.
  EXPECT_TRUE(DarkBackgroundFromEnv(""));
  EXPECT_TRUE(DarkBackgroundFromEnv("15;0"));
  EXPECT_FALSE(DarkBackgroundFromEnv("0;15"));
  EXPECT_FALSE(DarkBackgroundFromEnv("0;default;7"));
}

TEST(Styles, DefaultTerminalCanBeReplaced) {
  SetDefaultTerminal(kTrueDark);
  EXPECT_EQ(CaretStyle.Render("^"), "\x1b[1;38;2;236;72;153m^\x1b[0m");
  SetDefaultTerminal(kPlain);
  EXPECT_EQ(CaretStyle.Render("^"), "^");
}

}  // namespace
}  // namespace morvith::term
