// The os module table and its process and environment builtins.
#include "stdlib/modules/os/os.h"

#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/os_error.h"
#include "base/path.h"
#include "base/stdio.h"
#include "base/unicode.h"
#include "stdlib/modules/os/child_process.h"
#include "stdlib/modules/os/environment.h"
#include "stdlib/modules/os/file_system.h"
#include "stdlib/modules/os/os_builtins.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::os {
namespace {

using value::MakeString;
using value::NullValue;

// Recorded once by the driver before the script runs; read-only afterwards.
std::vector<std::string>& scriptArguments() {
  // The vector is allocated once on first use and never deleted, so no destructor runs at process
  // exit and the returned reference stays valid to the very end.
  static auto* args = new std::vector<std::string>();
  return *args;
}

// Each call builds a new array from the recorded words, so a script that changes its result leaves
// the list for later calls as it was.
Value ArgsFn(Args args) {
  if (!args.empty()) return Fail(Requires("os.Args", 0));
  std::vector<Value> out;
  for (const std::string& a : scriptArguments()) out.push_back(MakeString(a));
  return Ok(value::MakeArray(std::move(out)));
}

// Whatever GetEnv returns is passed on as a success; the failures raised here come from the
// argument checks in WithOneString.
Value Getenv(Args args) {
  return WithOneString(args, "os.Getenv", "variable name",
                       [](const std::string& key) { return Ok(MakeString(GetEnv(key))); });
}

Value Setenv(Args args) {
  // The count is checked first because args[0] and args[1] are read right after it. A value of
  // another type gives a null pointer from as<>, which the check below turns into one message for
  // both arguments.
  if (args.size() != 2) return Fail(Requires("os.Setenv", 2, "key, value"));
  const auto* key = args[0].as<value::String>();
  const auto* val = args[1].as<value::String>();
  if (!key || !val) return Fail(ArgumentsMustBe("os.Setenv", "strings"));
  return Done(SetEnv(key->view(), val->view()), "failed to set environment variable: ");
}

Value Unsetenv(Args args) {
  return WithOneString(args, "os.Unsetenv", "key", [](const std::string& key) {
    return Done(UnsetEnv(key), "failed to unset environment variable: ");
  });
}

Value EnvironFn(Args args) {
  if (!args.empty()) return Fail(Requires("os.Environ", 0));
  std::vector<Value> out;
  for (const std::string& e : Environ()) out.push_back(MakeString(e));
  return Ok(value::MakeArray(std::move(out)));
}

// No result of ClearEnv is looked at, so once the argument count is right the script gets a
// success.
Value Clearenv(Args args) {
  if (!args.empty()) return Fail(Requires("os.Clearenv", 0));
  ClearEnv();
  return Ok(NullValue);
}

// One-byte names in the manner of shell parameters. A digit counts as a whole name, so "$12"
// refers to the variable "1" followed by the plain text "2".
bool isSpecialVar(char c) {
  return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' ||
         (c >= '0' && c <= '9');
}

// Compares byte ranges instead of calling isalnum, so the locale has no influence. Bytes outside
// ASCII end a name, as does punctuation: "$HOME/x" refers to HOME.
bool isNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name after a '$' in `s` (which is not empty) and how many bytes the reference takes; an
// empty name with a non-zero width is malformed syntax that is dropped.
std::pair<std::string_view, size_t> shellName(std::string_view s) {
  // The braced form takes everything up to the first '}' as the name, without asking isNameChar.
  // For "{HOME}/x" the brace is found at i = 5, so the name is the 4 bytes from index 1 and the
  // width is 6, both braces included.
  if (s[0] == '{') {
    if (s.size() > 2 && isSpecialVar(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        // "{}" has no name but a width of 2, so the caller drops it whole: "a${}b" becomes "ab".
        if (i == 1) return {{}, 2};
        return {s.substr(1, i - 1), i + 1};
      }
    }
    // Without a closing brace only the '{' is consumed. The caller drops "${" and keeps the rest
    // as plain text, so "${HOME" becomes "HOME".
    return {{}, 1};
  }
  // This must come before the name scan, which also accepts digits and would read "$12" as the
  // variable "12". It also means that "$$" is no escape for a dollar sign but a reference to a
  // variable named "$".
  if (isSpecialVar(s[0])) return {s.substr(0, 1), 1};
  size_t i = 0;
  while (i < s.size() && isNameChar(s[i])) ++i;
  // If the first byte cannot start a name, both the name and the width are empty or 0. The caller
  // tells this case from malformed braces by the zero width.
  return {s.substr(0, i), i};
}

// Makes one pass over the input, copying the plain text between references in whole pieces.
// Inserted values are not scanned again, so a '$' inside a value stays as it is. With X set to
// "1", "a$X-b" gives "a", then "1", then the tail "-b".
std::string expandEnv(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Index of the first input byte not yet dealt with; the bytes before it are either in the output
  // or belong to a reference already handled.
  size_t copied = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    // A '$' as the last byte is left as plain text and picked up by the final append. Skipping it
    // here also keeps the rule that shellName gets at least one byte.
    if (s[j] != '$' || j + 1 == s.size()) continue;
    out.append(s.substr(copied, j - copied));
    auto [name, width] = shellName(s.substr(j + 1));
    if (!name.empty()) {
      out += GetEnv(name);
    } else if (width == 0) {
      // Nothing that could be a name follows, so the dollar sign is kept: "$ 5" comes out
      // unchanged. An empty name with a width above 0 adds nothing.
      out += '$';
    }
    // This leaves j on the last byte of the reference, and the loop's own ++j then steps past it.
    // For "$X" at j = 0 the width is 1, so j becomes 1 and copied becomes 2.
    j += width;
    copied = j + 1;
  }
  // If the text ends in a reference, copied equals s.size() and the tail is empty. substr accepts
  // that position and would throw only beyond it.
  out.append(s.substr(std::min(copied, s.size())));
  return out;
}

Value ExpandEnv(Args args) {
  return WithOneString(args, "os.ExpandEnv", "string",
                       [](const std::string& s) { return Ok(MakeString(expandEnv(s))); });
}

Value Getwd(Args args) {
  if (!args.empty()) return Fail(Requires("os.Getwd", 0));
  auto wd = base::WorkingDirectory();
  if (!wd) return Fail("failed to get working directory: " + wd.error());
  return Ok(MakeString(*wd));
}

Value Chdir(Args args) {
  return WithOneString(args, "os.Chdir", "directory path", [](const std::string& dir) {
    // The NUL test comes first because c_str() is read only up to the first NUL, and chdir would
    // then enter a different directory from the one the script named.
    if (!base::NoNulByte(dir) || ::chdir(dir.c_str()) != 0) {
      return Fail("failed to change directory: " + base::PathError("chdir", dir, errno));
    }
    return Ok(NullValue);
  });
}

// A wrong argument returns an error and the script goes on. With a valid code nothing is returned,
// so base::Exit must not come back.
Value Exit(Args args) {
  if (args.size() != 1) return Fail(Requires("os.Exit", 1, "status code"));
  if (!args[0].isInteger()) return Fail(ArgumentMustBe("os.Exit", "int"));
  int64_t code = args[0].asInteger();
  // Only the low 8 bits reach the parent: a failure such as 256 must not read as success.
  int status = static_cast<int>(code & 0xff);
  // 256 masks to 0 and is turned into 1, while -1 masks to 255 and passes as it is. Only a code
  // that really is 0 ends with status 0.
  if (status == 0 && code != 0) status = 1;
  base::Exit(status);
}

Value Hostname(Args args) {
  if (!args.empty()) return Fail(Requires("os.Hostname", 0));
  struct utsname u {};
  // nodename is the name the kernel holds for this host; no name service is asked, so it need not
  // include a domain.
  if (::uname(&u) != 0)
    return Fail("failed to get hostname: " + base::SyscallError("uname", errno));
  return Ok(MakeString(u.nodename));
}

Value UserHomeDir(Args args) {
  if (!args.empty()) return Fail(Requires("os.UserHomeDir", 0));
  // Only the HOME variable counts here. The account database is not a fallback; a script that
  // wants its entry has to call os.LookupUser and read "homedir".
  std::string home = GetEnv("HOME");
  if (home.empty()) return Fail("failed to get user home directory: $HOME is not defined");
  return Ok(MakeString(home));
}

Value TempDirFn(Args args) {
  if (!args.empty()) return Fail(Requires("os.TempDir", 0));
  return Ok(MakeString(TempDirectory()));
}

Value Getpid(Args args) {
  if (!args.empty()) return Fail(Requires("os.Getpid", 0));
  return Ok(Value::Integer(::getpid()));
}

// The answer can change during a run: when the parent ends, the system gives this process a new
// one.
Value Getppid(Args args) {
  if (!args.empty()) return Fail(Requires("os.Getppid", 0));
  return Ok(Value::Integer(::getppid()));
}

// The program and its arguments travel as separate strings, so spaces or quotes in an element need
// no escaping. On success the script gets the captured standard output unchanged, including a
// final newline, and the captured standard error is dropped.
Value Exec(Args args) {
  if (args.size() != 2) return Fail(Requires("os.Exec", 2, "cmd string, args array"));
  const auto* cmd = args[0].as<value::String>();
  const auto* list = args[1].as<value::Array>();
  if (!cmd || !list) return Fail(ArgumentsMustBe("os.Exec", "(string, array)"));
  CommandSpec spec;
  spec.program = std::string(cmd->view());
  value::ElementsView elements(*list);
  // All elements are checked before the command is started, so a wrong type in the array has no
  // side effects. The message gives the zero-based index of the first bad element.
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto* s = elements[i].as<value::String>();
    if (!s) return Fail("os.Exec args[" + std::to_string(i) + "] must be string");
    spec.args.emplace_back(s->view());
  }
  RunResult r = Run(spec, Capture::kCapture, Capture::kCapture);
  // The message joins the reason from Run with the command's trimmed standard error. Standard
  // output captured up to the failure is not handed to the script.
  if (!r.ok()) {
    return Fail("exec failed: " + r.error + ": " + std::string(base::TrimSpace(r.err)));
  }
  return Ok(MakeString(r.out));
}

// getpwnam_r and getgrnam_r want a buffer of a size they only tell by failing.
template <class Record, class Lookup>
int lookupRecord(Lookup lookup, const std::string& name, Record& record, std::vector<char>& buf,
                 Record*& found) {
  // Cleared first so that the early return below reads as "not found": callers take a result of 0
  // with a null `found` as an unknown name.
  found = nullptr;
  if (name.find('\0') != std::string::npos) return 0;  // no such name: not one cut at the NUL
  buf.resize(1024);
  for (;;) {
    int rc = lookup(name.c_str(), &record, buf.data(), buf.size(), &found);
    // The buffer starts at 1024 bytes and doubles on each ERANGE. At 16 MiB (1 << 24) the growth
    // stops and ERANGE itself is returned, which the callers report as a failed lookup.
    if (rc != ERANGE || buf.size() >= (1u << 24)) return rc;
    buf.resize(buf.size() * 2);
  }
}

Value LookupUser(Args args) {
  return WithOneString(args, "os.LookupUser", "username", [](const std::string& name) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    // The strings in pw point into this buffer, so it has to outlive the last use of pw and must
    // not be resized after the lookup.
    std::vector<char> buf;
    int rc = lookupRecord(::getpwnam_r, name, pw, buf, found);
    // Some systems answer an unknown name with ENOENT or ESRCH instead of 0. Both fall through to
    // the null test below and give the "unknown user" text, while other codes are real lookup
    // failures.
    if (rc != 0 && rc != ENOENT && rc != ESRCH) {
      return Fail("failed to lookup user: user: lookup username " + name + ": " +
                  base::OsErrorText(rc));
    }
    if (found == nullptr) return Fail("failed to lookup user: user: unknown user " + name);
    // The field conventionally holds comma-separated details with the full name first, so "Full
    // Name,Room 5" is cut to "Full Name". The null test is needed because a std::string cannot be
    // built from a null pointer.
    std::string display = pw.pw_gecos ? pw.pw_gecos : "";
    if (size_t comma = display.find(','); comma != std::string::npos) display.resize(comma);
    auto m = value::MakeRef<value::Map>();
    // Ids are handed out as decimal strings such as "1000", not as integers, so a script has to
    // compare them with strings.
    m->SetString("uid", MakeString(std::to_string(pw.pw_uid)));
    m->SetString("gid", MakeString(std::to_string(pw.pw_gid)));
    m->SetString("username", MakeString(pw.pw_name));
    m->SetString("name", MakeString(display));
    m->SetString("homedir", MakeString(pw.pw_dir ? pw.pw_dir : ""));
    return Ok(Value(std::move(m)));
  });
}

Value LookupGroup(Args args) {
  return WithOneString(args, "os.LookupGroup", "groupname", [](const std::string& name) {
    struct group gr {};
    struct group* found = nullptr;
    // Besides the name, this buffer receives the group's member list, so a large group is a likely
    // reason for lookupRecord to grow it. The members are not part of the resulting map.
    std::vector<char> buf;
    int rc = lookupRecord(::getgrnam_r, name, gr, buf, found);
    if (rc != 0 && rc != ENOENT && rc != ESRCH) {
      return Fail("failed to lookup group: group: lookup groupname " + name + ": " +
                  base::OsErrorText(rc));
    }
    if (found == nullptr) return Fail("failed to lookup group: group: unknown group " + name);
    auto m = value::MakeRef<value::Map>();
    m->SetString("gid", MakeString(std::to_string(gr.gr_gid)));
    m->SetString("name", MakeString(name));
    return Ok(Value(std::move(m)));
  });
}

}  // namespace

// Replaces the whole list. No lock guards it, so the call has to be finished before a script can
// reach os.Args.
void SetScriptArguments(std::vector<std::string> args) { scriptArguments() = std::move(args); }

// Each table entry joins the name scripts use, the help text and the function. The C++ name may
// differ, as with "Args" and ArgsFn. The builtins for files and platform queries are defined
// elsewhere and come in through os_builtins.h.
value::Ref<value::Module> Module() {
  // Shortens the common case of a summary with one syntax line. Entries that need a further
  // section, such as ReadDir, Stat and Exec, build their Help directly.
  auto h = [](std::string_view name, std::string_view summary, std::string_view syntaxLine) {
    return Help(name, summary).Syntax(syntaxLine).str();
  };
  return MakeModule(
      "os",
      {
          {"Args",
           h("Args", "returns the script's own command-line arguments.",
             "os.Args() (array, error)"),
           ArgsFn},
          {"Getenv",
           h("Getenv", "returns the value of an environment variable, or \"\".",
             "os.Getenv(key string) (string, error)"),
           Getenv},
          {"Setenv",
           h("Setenv", "sets an environment variable for this process and its children.",
             "os.Setenv(key string, value string) (None, error)"),
           Setenv},
          {"Unsetenv",
           h("Unsetenv", "removes an environment variable.",
             "os.Unsetenv(key string) (None, error)"),
           Unsetenv},
          {"Environ",
           h("Environ", "returns a copy of the environment as KEY=value strings.",
             "os.Environ() (array, error)"),
           EnvironFn},
          {"Getwd",
           h("Getwd", "returns the current working directory.", "os.Getwd() (string, error)"),
           Getwd},
          {"Chdir",
           h("Chdir", "changes the working directory of the whole process.",
             "os.Chdir(dir string) (None, error)"),
           Chdir},
          {"Mkdir",
           h("Mkdir", "creates one directory (mode 0755).", "os.Mkdir(path string) (None, error)"),
           Mkdir},
          {"MkdirAll",
           h("MkdirAll", "creates a directory and any missing parents.",
             "os.MkdirAll(path string) (None, error)"),
           MkdirAll},
          {"Remove",
           h("Remove", "removes a file or an empty directory.",
             "os.Remove(path string) (None, error)"),
           Remove},
          {"RemoveAll",
           h("RemoveAll", "removes a path and everything below it.",
             "os.RemoveAll(path string) (None, error)"),
           RemoveAll},
          {"Rename",
           h("Rename", "renames or moves a file or directory.",
             "os.Rename(old string, new string) (None, error)"),
           Rename},
          {"ReadFile",
           h("ReadFile", "reads a whole file.", "os.ReadFile(path string) (string, error)"),
           ReadFile},
          {"WriteFile",
           h("WriteFile", "replaces a file's contents, creating it (mode 0644).",
             "os.WriteFile(path string, data string) (None, error)"),
           WriteFile},
          {"ReadDir",
           Help("ReadDir", "lists a directory in name order.")
               .Syntax("os.ReadDir(path string) (array, error)")
               .Section("Returns",
                        {"array - tuples (name, isDir, size, modTime)", kErrorReturnLine}),
           ReadDir},
          {"Stat",
           Help("Stat", "describes a path, following links.")
               .Syntax("os.Stat(path string) (int, bool, string, error)")
               .Section("Returns", {"int - size in bytes", "bool - true for a directory",
                                    "string - modification time (UTC)", kErrorReturnLine}),
           Stat},
          {"Exit", h("Exit", "ends the process at once with the status code.", "os.Exit(code int)"),
           Exit},
          {"ExpandEnv",
           h("ExpandEnv", "replaces $var and ${var} by environment values.",
             "os.ExpandEnv(s string) (string, error)"),
           ExpandEnv},
          {"Hostname", h("Hostname", "returns the host name.", "os.Hostname() (string, error)"),
           Hostname},
          {"UserHomeDir",
           h("UserHomeDir", "returns the user's home directory.",
             "os.UserHomeDir() (string, error)"),
           UserHomeDir},
          {"TempDir",
           h("TempDir", "returns the directory for temporary files.",
             "os.TempDir() (string, error)"),
           TempDirFn},
          {"Getpid", h("Getpid", "returns the process id.", "os.Getpid() (int, error)"), Getpid},
          {"Getppid", h("Getppid", "returns the parent's process id.", "os.Getppid() (int, error)"),
           Getppid},
          {"Exec",
           Help("Exec", "runs a command without a shell and returns its output.")
               .Syntax("os.Exec(cmd string, args array) (string, error)")
               .Section("Notes", {"- standard input is empty; standard error is kept for "
                                  "the error message"}),
           Exec},
          {"Exists", "", Exists},
          {"Type", "", Type},
          {"Version", "", Version},
          {"Arch", "", Arch},
          {"Shutdown", "", Shutdown},
          {"ListDevices",
           h("ListDevices", "lists the storage devices.", "os.ListDevices() (array, error)"),
           ListDevices},
          {"GetDeviceInfo",
           h("GetDeviceInfo", "describes the computer system.",
             "os.GetDeviceInfo(deviceId string) (map, error)"),
           GetDeviceInfo},
          {"CreateTemp",
           h("CreateTemp", "creates a new empty temporary file (mode 0600).",
             "os.CreateTemp(dir string, pattern string) (string, error)"),
           CreateTemp},
          {"Chmod",
           h("Chmod", "changes a file's permission bits.",
             "os.Chmod(name string, mode int) (None, error)"),
           Chmod},
          {"Chtimes",
           h("Chtimes", "sets access and modification times (Unix seconds).",
             "os.Chtimes(name string, atime int, mtime int) (None, error)"),
           Chtimes},
          {"LookupUser",
           h("LookupUser", "looks a user account up by name.",
             "os.LookupUser(username string) (map, error)"),
           LookupUser},
          {"LookupGroup",
           h("LookupGroup", "looks a group up by name.",
             "os.LookupGroup(groupname string) (map, error)"),
           LookupGroup},
          {"Clearenv",
           h("Clearenv", "removes every environment variable.", "os.Clearenv() (None, error)"),
           Clearenv},
      });
}

}  // namespace morvith::stdlib::modules::os
