#include "interp/body_source.h"

#include "interp/eval.h"

namespace morvith::interp {

void BodySource::NoteImportUsage(const syntax::Statement& statement) {
  const auto* fn = syntax::As<syntax::FunctionStatement>(&statement);
  if (fn == nullptr || fn->Deferred.offset < 0 || !fn->Body) return;
  CollectImportUsage(fn->Body.get(), importUsage_);
}

BodySource* KeepBodySource(std::unique_ptr<BodySource> source) {
  static std::mutex* mu = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<BodySource>>;
  std::lock_guard lock(*mu);
  kept->push_back(std::move(source));
  return kept->back().get();
}

}  // namespace morvith::interp
