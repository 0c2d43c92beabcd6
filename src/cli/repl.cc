#include "cli/repl.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/name_table.h"
#include "base/stdio.h"
#include "base/unicode.h"
#include "check/type_checker.h"
#include "cli/external_editor.h"
#include "cli/pipelines.h"
#include "cli/reports.h"
#include "console/block_input.h"
#include "console/history.h"
#include "console/line_editor.h"
#include "interp/environment.h"
#include "interp/error_place.h"
#include "interp/evaluator.h"
#include "interp/ir.h"
#include "stdlib/modules/os/file_system.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "term/trace.h"
#include "value/interrupt.h"

namespace morvith::cli {
namespace {

namespace trace = term::trace;

constexpr std::string_view kPrompt = "morvith → ";
constexpr std::string_view kContinuationPrompt = "        … ";

// The commands :help lists, each with what it does.
constexpr std::pair<std::string_view, std::string_view> kCommandList[] = {
    {":help", "Show this help"},
    {":edit", "Open $EDITOR to enter code and run it"},
    {":history", "Show command history"},
    {":search <term>", "Search history entries containing term"},
    {":vars", "List current variables"},
    {":load <file>", "Run file contents in current environment"},
    {":save <file>", "Save last submitted block to file"},
    {":reset", "Reset environment (clear all variables)"},
    {":quit", "Exit REPL"},
};
constexpr auto kCommandForms = base::PackField<kCommandList, 0>();
constexpr auto kCommandDescriptions = base::PackField<kCommandList, 1>();

std::string HelpText() {
  std::string out = "Commands:\n";
  for (size_t i = 0; i < kCommandForms.size(); ++i) {
    out += fmt::format("  {:<20}{}\n", kCommandForms[i], kCommandDescriptions[i]);
  }
  return out;
}

bool IsBlank(std::string_view s) { return base::TrimSpace(s).empty(); }

std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Where a block comes from: typed at the prompt, or the text of :edit or :load.
enum class Origin { kTyped, kCommand };

// ---- Ctrl-C while a block runs ------------------------------------------------------------
// The terminal is in its ordinary mode while a block runs, so Ctrl-C arrives as SIGINT. For the
// time of the block it stops the block (its thread and the tasks it started) instead of the
// process; a child process the block runs gets the signal from the terminal itself. Should the
// block not stop (a call that cannot be interrupted), the third Ctrl-C ends the shell as
// before.

constexpr int kInterruptsToQuit = 3;

pid_t gShellPid = 0;
std::atomic<uint64_t> gBlockGroup{0};
std::atomic<int> gInterrupts{0};
struct sigaction gOutsideBlock {};

void onInterrupt(int sig) {
  int savedErrno = errno;
  if (::getpid() != gShellPid) {
    // A child between fork and exec.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  } else if (gInterrupts.fetch_add(1) + 1 >= kInterruptsToQuit) {
    // The signal is blocked while this runs: the handler from before takes it on return.
    ::sigaction(SIGINT, &gOutsideBlock, nullptr);
    ::raise(SIGINT);
  } else {
    value::RequestInterrupt(gBlockGroup.load());
  }
  errno = savedErrno;
}

// For as long as it lives, the calling thread runs a block that Ctrl-C interrupts.
class InterruptibleBlock {
 public:
  InterruptibleBlock() {
    value::ClearInterruptRequest();
    value::EnterNewInterruptGroup();
    gBlockGroup.store(value::CurrentInterruptGroup().group);
    gInterrupts.store(0);
    gShellPid = ::getpid();
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGINT, &action, &gOutsideBlock) == 0;
    // An ignored SIGINT (the shell started in the background) stays ignored.
    if (installed_ && gOutsideBlock.sa_handler == SIG_IGN) {
      ::sigaction(SIGINT, &gOutsideBlock, nullptr);
      installed_ = false;
    }
  }
  ~InterruptibleBlock() {
    if (installed_) ::sigaction(SIGINT, &gOutsideBlock, nullptr);
    // The block's own thread leaves its group; tasks it started keep theirs, and one that has
    // not taken the interrupt yet still takes it until the next block starts.
    value::SetCurrentInterruptGroup({});
  }
  InterruptibleBlock(const InterruptibleBlock&) = delete;
  InterruptibleBlock& operator=(const InterruptibleBlock&) = delete;

  bool Interrupted() const { return gInterrupts.load() > 0; }

 private:
  bool installed_ = false;
};

// An error without a stack trace names no place: it is reported at the block's statement that
// raised it, as a file run reports the place of its error.
std::string RuntimeErrorText(const interp::Value& error, std::optional<syntax::Position> at) {
  std::string text = interp::Inspect(error);
  if (!at || text.find("\nStack trace:\n") != std::string::npos) return text;
  return "runtime error at " + at->String() + ": " + text;
}

class Shell {
 public:
  Shell()
      : env_(interp::Environment::NewRoot()),
        historyPath_(console::HistoryPath()),
        entries_(console::LoadHistory(historyPath_)),
        reader_(STDIN_FILENO, base::In(), base::Out(), entries_) {
    value::EnableInterrupts();
  }

  void Run();

 private:
  void runCommand(const std::string& line);
  void typedBlock(std::string block);
  // Records a submitted block in the history file and the shell's list.
  void remember(const std::string& block);
  // Parses, checks and evaluates one block; `filename` names it in every position.
  void evaluate(const std::string& block, const std::string& filename, Origin origin);
  void listEntries(std::string_view lowerTerm);
  void reset();

  interp::Ref<interp::Environment> env_;
  // Knows every name the blocks evaluated so far have bound, so that a block may use what an
  // earlier one defined. Each block is checked on a copy, kept only when the block passes.
  check::TypeChecker checker_;
  std::string historyPath_;
  // The history in stored form: the file's entries, then the blocks of this session.
  std::vector<std::string> entries_;
  console::LineReader reader_;
  std::string lastBlock_;
  int lineNumber_ = 1;
};

void Shell::Run() {
  for (;;) {
    trace::LogWithTimestamp("STEP", "Waiting for user input (line %d)", lineNumber_);
    std::optional<std::string> read = reader_.ReadLine(kPrompt);
    if (!read) {
      trace::LogWithTimestamp("STEP", "REPL input ended");
      return;
    }
    std::string line = std::move(*read);
    trace::LogWithTimestamp("STEP", "User input (line %d): '%s'", lineNumber_, line);
    ++lineNumber_;
    if (line == "exit" || line == ":quit" || line == ":q") break;
    if (line.starts_with(':')) {
      runCommand(line);
      continue;
    }
    if (IsBlank(line)) {
      trace::LogWithTimestamp("STEP", "Skipping empty line");
      continue;
    }
    if (console::HasControlCharacter(line)) {
      trace::LogWithTimestamp("STEP", "Input contains control characters, skipping");
      continue;
    }
    typedBlock(std::move(line));
  }
  trace::LogWithTimestamp("STEP", "User requested exit");
  WriteOut("Goodbye!\n");
}

void Shell::typedBlock(std::string block) {
  while (console::NeedsMore(block)) {
    std::optional<std::string> more = reader_.ReadLine(kContinuationPrompt);
    if (!more || IsBlank(*more)) break;
    block += '\n';
    block += *more;
    reader_.AddRecall(std::move(*more));
  }
  remember(block);
  reader_.AddRecall(block);
  evaluate(block, "<repl>", Origin::kTyped);
}

void Shell::remember(const std::string& block) {
  console::AppendHistory(historyPath_, block);
  entries_.push_back(console::EscapeHistoryEntry(block));
}

void Shell::evaluate(const std::string& block, const std::string& filename, Origin origin) {
  const bool tracing = origin == Origin::kTyped && trace::Enabled();
  if (tracing) {
    const trace::Arg line[] = {lineNumber_ - 1};
    trace::LogSeparator(trace::Sprintf("PROCESSING REPL LINE %d", line));
    trace::LogSubsection("Lexical Analysis");
    trace::LogSubsection("Parsing");
  }
  syntax::Lexer lexer(block, syntax::InternFilename(filename));
  syntax::Parser parser(lexer);
  parser.SetPackageOptional();
  std::unique_ptr<syntax::Program> program = parser.ParseProgram();
  if (!parser.Errors().empty()) {
    if (tracing) {
      trace::LogError("PARSER", "Parser errors encountered");
      for (const std::string& m : parser.Errors()) trace::LogError("PARSER", m);
    }
    WriteOut(FormatParserErrors(parser.Errors()));
    return;
  }

  if (tracing) trace::LogSubsection("Type Checking");
  check::TypeChecker checker = checker_;
  std::vector<check::TypeError> errors = checker.CheckProgram(*program);
  if (!errors.empty()) {
    if (tracing) trace::LogError("TYPECHECKER", "Type errors found");
    if (origin == Origin::kTyped) {
      WriteOut(FormatTypeErrors(errors));
    } else {
      for (const check::TypeError& e : errors) WriteOut("Type Error: " + e.Error() + "\n");
    }
    return;
  }
  checker_ = std::move(checker);

  if (tracing) trace::LogSubsection("Evaluation");
  const syntax::Program* kept = interp::Keep(std::move(program));
  interp::Value result;
  interp::ErrorPlaces places;
  bool interrupted;
  {
    InterruptibleBlock running;
    result = interp::EvalProgram(*kept, env_.get());
    interrupted = running.Interrupted();
  }
  if (interp::IsError(result)) {
    if (interrupted) {
      // The terminal has echoed the key where the output stood.
      WriteOut("\nInterrupted\n");
      return;
    }
    WriteOut(FormatRuntimeError(RuntimeErrorText(result, places.Of(result))));
    return;
  }
  lastBlock_ = block;
  // A break or continue outside any loop ends the block without a value.
  if (interp::IsMissing(result) || interp::IsSignal(result) || result.isNull()) {
    if (tracing) trace::LogWithTimestamp("STEP", "No output from evaluation");
    return;
  }
  std::string printed = interp::Inspect(result);
  if (tracing) {
    trace::LogWithTimestamp("EVAL", "%s: %s = %v", "REPL_RESULT", interp::TypeName(result),
                            printed);
  }
  WriteOut(printed + "\n");
}

void Shell::runCommand(const std::string& line) {
  auto argument = [&](size_t prefix) {
    return std::string(base::TrimSpace(std::string_view(line).substr(prefix)));
  };
  if (line == ":help" || line == ":h") {
    WriteOut(HelpText());
  } else if (line == ":history") {
    listEntries({});
  } else if (line.starts_with(":search ")) {
    std::string term = argument(8);
    if (term.empty()) {
      WriteOut("Usage: :search <term>\n");
    } else {
      listEntries(base::ToLower(term));
    }
  } else if (line.starts_with(":edit")) {
    auto text = OpenEditor("");
    if (!text) {
      WriteOut("Error opening editor: " + text.error() + "\n");
      return;
    }
    std::string block = WithoutCarriageReturns(std::move(*text));
    if (IsBlank(block)) return;
    remember(block);
    evaluate(block, "<repl>", Origin::kCommand);
  } else if (line.starts_with(":load ")) {
    std::string path = argument(6);
    if (path.empty()) {
      WriteOut("Usage: :load <file>\n");
      return;
    }
    auto text = base::ReadFile(path);
    if (!text) {
      WriteOut("Error reading " + path + ": " + text.error() + "\n");
      return;
    }
    std::string block = WithoutCarriageReturns(std::move(*text));
    if (IsBlank(block)) return;
    remember(block);
    evaluate(block, path, Origin::kCommand);
  } else if (line.starts_with(":save ")) {
    std::string path = argument(6);
    if (path.empty()) {
      WriteOut("Usage: :save <file>\n");
    } else if (IsBlank(lastBlock_)) {
      WriteOut("No submitted block to save\n");
    } else if (auto r = stdlib::modules::os::WriteWholeFile(path, lastBlock_,
                                                            O_WRONLY | O_CREAT | O_TRUNC, 0644);
               !r) {
      WriteOut("Error writing " + path + ": " + r.error() + "\n");
    } else {
      WriteOut("Saved to " + path + "\n");
    }
  } else if (line == ":reset") {
    reset();
    WriteOut("Environment reset\n");
  } else if (line == ":vars") {
    std::vector<std::pair<std::string, interp::Value>> bindings = env_->SnapshotBindings();
    std::sort(bindings.begin(), bindings.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [name, value] : bindings) {
      out += name + " = " + interp::Inspect(value) + "\n";
    }
    WriteOut(out);
  } else {
    WriteOut("Unknown command. Try :help\n");
  }
}

// Every entry of the shell's list, or those containing the (lower-case) term, numbered by
// their place in the list.
void Shell::listEntries(std::string_view lowerTerm) {
  std::string out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!lowerTerm.empty() && base::ToLower(entries_[i]).find(lowerTerm) == std::string::npos) {
      continue;
    }
    out += fmt::format("{:>3}  {}\n", i + 1, entries_[i]);
  }
  WriteOut(out);
}

void Shell::reset() {
  env_ = interp::Environment::NewRoot();
  checker_ = check::TypeChecker();
  lastBlock_.clear();
}

}  // namespace

void StartRepl() {
  auto fn = trace::LogFunction("startRepl");
  if (trace::Enabled()) trace::LogSubsection("REPL Session Started");
  Shell shell;
  shell.Run();
}

}  // namespace morvith::cli
