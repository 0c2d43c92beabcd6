/*
 * Builds the flag table, parses the command line and carries out one mode: lint, scan, REPL,
 * import check, help or a run of a file or directory. RunMain answers parse errors, help and
 * version itself, then hands over to AppAction, which tests the modes in a fixed order. Failures
 * come back as strings to RunMain, which prints them as a stamped line and returns 1, though a
 * failing script run ends the process from below.
 */
#include "cli/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/os_error.h"
#include "base/path.h"
#include "base/stdio.h"
#include "base/timefmt.h"
#include "cli/import_check.h"
#include "cli/pipelines.h"
#include "cli/repl.h"
#include "cli/version.h"
#include "lint/command.h"
#include "stdlib/modules/os/os.h"
#include "term/trace.h"

namespace morvith::cli {
namespace {

namespace trace = term::trace;

// Closes the trace log at most once, and does nothing unless SetupDebug succeeded. It has no
// destructor, so a return added to AppAction must call it first.
struct DebugCloser {
  bool active = false;
  void operator()() {
    if (active) trace::Close();
    active = false;
  }
};

// The modes other than a run, and the steps a run takes before its file, are out of line: the
// run itself goes on below AppAction's frame, which holds only what the run needs.
[[gnu::noinline]] std::expected<void, std::string> SetupDebug(DebugCloser& closer) {
  // With tracing on, RunFile and RunDirectory also parse whole function bodies instead of dropping
  // them.
  trace::SetEnabled(true);
  std::time_t now = std::time(nullptr);
  std::tm tm = base::LocalTm(now);
  // Eight digits, an underscore and six digits take 15 characters plus the terminator, so 32 is
  // ample. Two runs within one second get the same log name.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  std::string path = std::string("logs/morvith_") + stamp + ".log";
  if (auto r = trace::Init(path); !r) {
    return std::unexpected("failed to initialize debug logging: " + r.error());
  }
  WriteOut("Debug logging enabled: " + path + "\n");
  trace::LogSeparator("MORVITH INTERPRETER STARTUP");
  trace::LogWithTimestamp("STEP", "Version: %s", std::string_view(kVersion));
  closer.active = true;
  return {};
}

// Follows symbolic links, so a link to a directory counts as one. A failed stat gives false, which
// sends a missing path to RunFile and its read error.
[[gnu::noinline]] bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[gnu::noinline]] std::expected<void, std::string> Lint(const ParsedCommandLine& cl) {
  return lint::handleLintCommand({cl.String("lint"), cl.String("output"), cl.String("config"),
                                  cl.Bool("autoformat"), cl.Bool("nobackup")});
}

// The first matching mode wins: with both --lint x and --repl, only the linter runs. Lint and scan
// count as chosen when their value is not empty, so "--lint=" falls through to the later modes.
std::expected<void, std::string> AppAction(const App& app, const ParsedCommandLine& cl) {
  DebugCloser close;
  if (cl.Bool("debug")) {
    if (auto r = SetupDebug(close); !r) return r;
  }
  if (!cl.String("lint").empty()) {
    auto r = Lint(cl);
    close();
    return r;
  }
  if (!cl.String("scan").empty()) {
    bool ok = ScanDirectory(cl.String("scan"));
    // Closed before the result is tested, because ExitWith does not return.
    close();
    // A walk stopped by an unreadable path is a failure, not a success.
    if (!ok) ExitWith(1);
    return {};
  }
  if (cl.Bool("repl")) {
    StartRepl();
    close();
    return {};
  }
  bool cci = cl.Bool("check-circular-imports");
  if (cci && cl.args.empty()) {
    auto r = CheckImportsInWorkingDirectory(cl);
    close();
    return r;
  }
  if (cl.args.empty()) {
    WriteOut(app.Help("morvith"));
    close();
    return {};
  }
  // The checks above guarantee at least one positional argument, so begin() + 1 is valid. For
  // "a.mrv x y" the path is a.mrv and the script sees x and y.
  const std::string& path = cl.args.front();
  // The script's own arguments are the words after its path, whatever flags came before it.
  stdlib::modules::os::SetScriptArguments({cl.args.begin() + 1, cl.args.end()});
  bool ast = cl.Bool("ast");
  bool isDir = IsDirectory(path);
  if (cci) {
    if (auto r = CheckImportsBeforeRun(cl, isDir ? path : base::DirPath(path)); !r) {
      close();
      return r;
    }
  }
  if (isDir) {
    RunDirectory(path, ast);
  } else {
    RunFile(path, ast);
  }
  close();
  return {};
}

}  // namespace

App MakeApp() {
  App app;
  app.name = kName;
  app.usage = "A simple, interpreted programming language";
  app.version = kVersion;
  // AppAction looks flags up by these names as plain strings, so a flag renamed only here would
  // silently read as false or empty.
  app.flags = {
      {"debug", "d", false, ""},
      {"ast", "", false, "Use AST evaluator instead of bytecode VM (legacy mode)"},
      {"repl", "r", false, "Start REPL (interactive mode)"},
      {"scan", "", true, "Scan a directory for .mrv files"},
      {"lint", "", true, "Lint Morvith files or directories for errors, warnings, and style issues"},
      {"output", "", true, "Output file for lint results (use with --lint)"},
      {"autoformat", "", false, "Automatically format files during linting (use with --lint)"},
      {"nobackup", "", false, "Skip creating backup files when using --autoformat"},
      {"config", "", true, "TOML configuration file for linting rules (use with --lint)"},
      {"no-color", "", false, "Disable colored error labels (equivalent to NO_COLOR)"},
      {"plain-errors", "", false, "Plain error output (implies --compact-errors and --no-color)"},
      {"check-circular-imports", "cci", false, "Enable circular import detection"},
      {"circular-imports-config", "", true,
       "Path to circular import detection configuration file (optional)"},
      {"circular-imports-warnings-only", "", false,
       "Show circular import warnings but don't halt compilation"},
  };
  return app;
}

int RunMain(const std::vector<std::string>& argv) {
  // Must outlive the parsed command line, which keeps a pointer to this object's flag table.
  App app = MakeApp();
  auto fatal = [](const std::string& text) {
    std::string line = base::LogStamp() + " " + text;
    if (!line.ends_with('\n')) line += '\n';
    WriteErr(line);
    return 1;
  };
  auto parsed = app.Parse(argv);
  if (!parsed) {
    WriteErr("Incorrect Usage: " + parsed.error() + "\nRun 'morvith --help' for usage.\n");
    return fatal(parsed.error());
  }
  // Reached only when the whole option list parsed, so --help beside an unknown flag is still an
  // error. Help wins over version.
  if (parsed->help) {
    WriteOut(app.Help("morvith"));
    return 0;
  }
  if (parsed->version) {
    WriteOut(app.VersionLine());
    return 0;
  }
  if (auto r = AppAction(app, *parsed); !r) return fatal(r.error());
  return 0;
}

}  // namespace morvith::cli
