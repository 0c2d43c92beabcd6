// Lets the user write a block in an editor of their own: a temporary file is opened in it, and
// its content is read back once the editor ends successfully.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace morvith::cli {

// The program $EDITOR names (one program name, never split into words), or the first of vim,
// nano and vi on the search path, or ed.
std::string EditorProgram();
// Runs the editor on a new file "morvith-repl-*.mrv" in the temporary directory, holding
// `initial`, with our standard streams, and returns what the file holds afterwards. When the
// editor cannot start or fails, the error says why and the file stays.
std::expected<std::string, std::string> OpenEditor(std::string_view initial);

}  // namespace morvith::cli
