// Reading and parsing a user module file for its exports.
#include <fstream>
#include <sstream>

#include "check/type_checker.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::check {

// Turns a module's path into its export list: the file's bytes, read unchanged in binary mode, go
// through the lexer and parser to `moduleExports`. A failed open, read or parse gives an empty
// list.
std::vector<std::pair<std::string, ObjectType>> parseModuleFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  syntax::Lexer lexer(text.str());
  syntax::Parser parser(lexer);
  auto program = parser.ParseProgram();
  if (!parser.Errors().empty() || program == nullptr) return {};
  return moduleExports(*program);
}

}  // namespace morvith::check
