/*
 * Hands out function bodies that were dropped after parsing, either a held one or one parsed again
 * from its start, and gathers the names their imports use.
 */
#include "interp/body_source.h"

#include <algorithm>
#include <iterator>

#include "interp/eval.h"

namespace morvith::interp {

void BodySource::NoteImportUsage(const syntax::Statement& statement) {
  const auto* fn = syntax::As<syntax::FunctionStatement>(&statement);
  if (fn == nullptr || fn->Deferred.offset < 0 || !fn->Body) return;
  CollectImportUsage(fn->Body.get(), importUsage_);
}

std::unique_ptr<syntax::BlockStatement> BodySource::Take(
    const syntax::FunctionStatement::BodyStart& start) {
  // A held body is moved out and its entry erased, so a second Take at the same offset parses
  // again.
  if (auto it = held_.find(start.offset); it != held_.end()) {
    std::unique_ptr<syntax::BlockStatement> body = std::move(it->second);
    held_.erase(it);
    return body;
  }
  return parser_->ReparseBody(start);
}

void BodySource::Hold(syntax::FunctionStatement& function) {
  if (function.Deferred.offset < 0 || !function.Body) return;
  held_[function.Deferred.offset] = std::move(function.Body);
}

void BodySource::NoteBodyStatement(const syntax::Statement& statement) {
  CollectImportUsage(&statement, importUsage_);
}

BodySource* BodySource::ForStatement(size_t index) {
  // Needs files_ sorted by first statement. With files starting at 10 and 25, index 9 gives this
  // source, 10 to 24 the first file's and 25 the second's.
  auto after = std::upper_bound(files_.begin(), files_.end(), index,
                                [](size_t i, const auto& file) { return i < file.first; });
  return after == files_.begin() ? this : std::prev(after)->second;
}

syntax::Position BodySource::BracePosition(const BodyStart& start) const {
  return syntax::Position{start.braceLine, start.braceColumn, lexer_->file()};
}

BodySource* KeepBodySource(std::unique_ptr<BodySource> source) {
  // Never freed, so no destructor at exit takes a source away from functions still running.
  static std::mutex* mu = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<BodySource>>;
  std::lock_guard lock(*mu);
  kept->push_back(std::move(source));
  return kept->back().get();
}

}  // namespace morvith::interp
