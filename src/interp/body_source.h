// The text of a program whose top-level function bodies the parser dropped after reading them
// (syntax::Parser::DeferBodies). The lexer and the parser that read it stay alive, so that a
// body can be read again the first time it is needed (BodySlot).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::interp {

class BodySource {
 public:
  BodySource(std::unique_ptr<syntax::Lexer> lexer, std::unique_ptr<syntax::Parser> parser)
      : lexer_(std::move(lexer)), parser_(std::move(parser)) {}

  // A dropped body: the one held for it, else read again. The parser reads one body at a
  // time: callers hold mutex().
  std::unique_ptr<syntax::BlockStatement> Take(const syntax::FunctionStatement::BodyStart& start);
  std::mutex& mutex() { return mu_; }
  // Takes a restored body that will be needed anyway, so that it is not read a third time.
  void Hold(syntax::FunctionStatement& function);

  // Notes the names the import usage scan finds in a top-level statement's restored body,
  // since the program's tree no longer holds it when the scan runs.
  void NoteImportUsage(const syntax::Statement& statement);
  const std::unordered_set<const std::string*>& ImportUsage() const { return importUsage_; }

 private:
  std::unique_ptr<syntax::Lexer> lexer_;
  std::unique_ptr<syntax::Parser> parser_;
  std::mutex mu_;
  std::unordered_map<int64_t, std::unique_ptr<syntax::BlockStatement>> held_;  // by offset
  std::unordered_set<const std::string*> importUsage_;
};

// Keeps a source for the rest of the process: functions made from it may run until the end.
BodySource* KeepBodySource(std::unique_ptr<BodySource> source);

}  // namespace morvith::interp
