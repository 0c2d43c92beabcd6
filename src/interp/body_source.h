// The text of a program whose top-level function bodies the parser dropped after reading them
// (syntax::Parser::DeferBodies). The lexer and the parser that read it stay alive, so that a
// body can be read again the first time it is needed (BodySlot).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::interp {

struct BodyCode;

class BodySource {
 public:
  BodySource(std::unique_ptr<syntax::Lexer> lexer, std::unique_ptr<syntax::Parser> parser)
      : lexer_(std::move(lexer)), parser_(std::move(parser)) {}

  using BodyStart = syntax::FunctionStatement::BodyStart;

  // Bodies from this many source bytes up are read one statement at a time, never whole.
  static bool IsLong(const BodyStart& start) { return start.length >= syntax::kStreamedBodyBytes; }

  // A dropped body: the one held for it, else read again. The parser reads one body at a
  // time: callers hold mutex(), also while they use parser().
  std::unique_ptr<syntax::BlockStatement> Take(const BodyStart& start);
  syntax::Parser& parser() { return *parser_; }
  std::mutex& mutex() { return mu_; }
  // Where a body's `{` stands.
  syntax::Position BracePosition(const BodyStart& start) const;
  // Takes a restored body that will be needed anyway, so that it is not read a third time.
  void Hold(syntax::FunctionStatement& function);

  // Records made for a body before the run (a long body of `main`, prepared as it was checked).
  void HoldPrepared(const BodyStart& start, const BodyCode* prepared) {
    prepared_[start.offset] = prepared;
  }
  const BodyCode* Find(const BodyStart& start) const {
    auto it = prepared_.find(start.offset);
    return it == prepared_.end() ? nullptr : it->second;
  }

  // Notes the names the import usage scan finds in a top-level statement's restored body,
  // since the program's tree no longer holds it when the scan runs.
  void NoteImportUsage(const syntax::Statement& statement);
  // The same for one statement of a body read one statement at a time.
  void NoteBodyStatement(const syntax::Statement& statement);
  const std::unordered_set<const std::string*>& ImportUsage() const { return importUsage_; }

  // A program merged from several files (a directory run) reads each file's bodies from a
  // source of its own. The first file's source stands for the program: it finds the source of
  // each top-level statement, and the import usage of all files is noted in it.
  // `firstStatement` is the index of the first statement `source` read; files come in order.
  void AddFile(size_t firstStatement, BodySource* source) {
    files_.emplace_back(firstStatement, source);
  }
  // The source that read top-level statement `index`.
  BodySource* ForStatement(size_t index);

 private:
  std::unique_ptr<syntax::Lexer> lexer_;
  std::unique_ptr<syntax::Parser> parser_;
  std::mutex mu_;
  std::unordered_map<int64_t, std::unique_ptr<syntax::BlockStatement>> held_;  // by offset
  std::unordered_map<int64_t, const BodyCode*> prepared_;                      // by offset
  std::unordered_set<const std::string*> importUsage_;
  std::vector<std::pair<size_t, BodySource*>> files_;  // the other files, see AddFile
};

// Keeps a source for the rest of the process: functions made from it may run until the end.
BodySource* KeepBodySource(std::unique_ptr<BodySource> source);

}  // namespace morvith::interp
