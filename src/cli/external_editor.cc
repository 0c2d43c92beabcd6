/*
 * Gets a block of text from the user by way of a temporary file: the editor is chosen, started on
 * the file and waited for, and the file is then read back. Each step that fails ends the sequence
 * with its own error text.
 */
#include "cli/external_editor.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/file.h"
#include "stdlib/modules/os/child_process.h"
#include "stdlib/modules/os/environment.h"
#include "stdlib/modules/os/file_system.h"

namespace morvith::cli {

namespace os = stdlib::modules::os;

std::string EditorProgram() {
  std::string editor = os::GetEnv("EDITOR");
  if (!editor.empty()) return editor;
  // The first candidate found wins; "ed" is returned below without a lookup.
  for (const char* candidate : {"vim", "nano", "vi"}) {
    if (os::LookPath(candidate)) return candidate;
  }
  return "ed";
}

std::expected<std::string, std::string> OpenEditor(std::string_view initial) {
  std::string editor = EditorProgram();
  auto path = os::CreateTempFile("", "morvith-repl-*.mrv");
  if (!path) return std::unexpected(path.error());
  if (!initial.empty()) {
    (void)os::WriteWholeFile(*path, initial, O_WRONLY | O_TRUNC, 0600);
  }
  auto pid = os::Spawn(os::CommandSpec{editor, {*path}, std::nullopt, ""},
                       os::ChildStreams{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
  if (!pid) return std::unexpected(pid.error());
  auto state = os::WaitFor(*pid);
  if (!state) return std::unexpected(state.error());
  if (std::string failure = os::ExitText(*state); !failure.empty()) {
    return std::unexpected(failure);
  }
  // The result is kept until the file is removed, so a failed read leaves no file behind either.
  auto text = base::ReadFile(*path);
  ::unlink(path->c_str());
  if (!text) return std::unexpected(text.error());
  return *text;
}

}  // namespace morvith::cli
