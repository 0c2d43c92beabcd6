// The optimizer driver: levels, the pass loop, safe application of each match, statistics and
// the pass reports.
#include "bytecode/peephole_optimizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "bytecode/peephole_catalogue.h"

namespace morvith::bytecode {

namespace {

// Builds the outcome of a match that was not applied. The length is that of the match as found at
// the start of the pass.
TransformationResult Failed(const MatchResult& m, std::string error) {
  TransformationResult r;
  r.OriginalLength = m.Length;
  r.Error = std::move(error);
  return r;
}

}  // namespace

// Starts from the defaults and changes only what a level restricts. MaxPatternLength limits the
// instructions a match consumes: a match of three is dropped at level 1 and accepted at level 2,
// while one of four needs level 3.
OptimizationConfig NewOptimizationConfigFromLevel(int level) {
  OptimizationConfig c;  // the default: enabled, level 2, everything, length 4, five passes
  switch (level) {
    case 0:
      c.Enabled = false;
      c.OptimizationLevel = 0;
      c.MaxPatternLength = 2;
      c.ConservativeMode = true;
      c.MaxOptimizationPasses = 5;
      break;
    case 1:
      c.OptimizationLevel = 1;
      c.EnableStackOps = false;
      c.EnableControlFlow = false;
      c.MaxPatternLength = 2;
      c.ConservativeMode = true;
      c.MaxOptimizationPasses = 2;
      break;
    case 2:
      c.OptimizationLevel = 2;
      c.EnableControlFlow = false;
      c.MaxPatternLength = 3;
      c.MaxOptimizationPasses = 3;
      break;
    // Apart from the level number this is the default configuration: all categories, length 4 and
    // five passes.
    case 3:
      c.OptimizationLevel = 3;
      break;
    // An unknown level such as 7 keeps the defaults, so OptimizationLevel then reads 2 rather than
    // 7.
    default:
      break;
  }
  return c;
}

std::optional<int> PeepholeLevelOverride() {
  // The static is initialised on the first call, so later changes to the environment have no
  // effect in this process.
  static const std::optional<int> level = []() -> std::optional<int> {
    const char* text = std::getenv(kPeepholeLevelVariable);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // The whole text must be a decimal number: "2" is accepted, "2x" stops at the x and is
    // ignored. The range test comes before the narrowing to int and also rejects the extreme
    // values strtol returns on overflow.
    if (*end != '\0' || v < -1000 || v > 1000) return std::nullopt;
    return static_cast<int>(v);
  }();
  return level;
}

// Members are built in the order the header declares them, so validator_ exists before
// rollbackManager_ receives its address, and rollbackManager_ and errorReporter_ exist before
// recovery_ receives theirs. Keep that order when adding fields.
PeepholeOptimizer::PeepholeOptimizer()
    : rollbackManager_(&validator_), recovery_(&rollbackManager_, &errorReporter_) {
  registerDefaultPatterns();
}

std::unique_ptr<PeepholeOptimizer> NewPeepholeOptimizer() {
  return std::make_unique<PeepholeOptimizer>();
}

void PeepholeOptimizer::registerDefaultPatterns() { matcher_.RegisterPatterns(DefaultPatterns()); }

void PeepholeOptimizer::setOutput(OutputSink sink) {
  // The sink is copied here before it is moved on below; in the other order output_ would receive
  // a moved-from sink.
  output_ = sink;
  rollbackManager_.setOutput(std::move(sink));
}

void PeepholeOptimizer::SetConfig(const OptimizationConfig* config) {
  if (config == nullptr) {
    config_ = OptimizationConfig();
    return;
  }
  config_ = *config;
  // The helpers are told of these switches separately, so a change written to config_ alone would
  // not reach them.
  rollbackManager_.setConservativeMode(config_.ConservativeMode);
  validator_.setConservativeMode(config_.ConservativeMode);
  rollbackManager_.setDetailedLogs(config_.DebugMode);
}

void PeepholeOptimizer::SetOptimizationLevel(int level) {
  const OptimizationConfig config =
      NewOptimizationConfigFromLevel(PeepholeLevelOverride().value_or(level));
  SetConfig(&config);
}

// Decides whether run keeps a match of this category.
bool PeepholeOptimizer::categoryAllowed(PatternCategory category) const {
  switch (category) {
    case PatternCategory::kArithmetic:
      return config_.EnableArithmetic;
    case PatternCategory::kStack:
      return config_.EnableStackOps;
    case PatternCategory::kControlFlow:
      return config_.EnableControlFlow;
    case PatternCategory::kRedundantOps:
      return config_.EnableRedundantOps;
    case PatternCategory::kConstantProp:
      // Constant propagation has no switch of its own; it is limited only by the length test and
      // by Enabled.
      return true;
  }
  return false;
}

std::expected<Instructions, std::string> PeepholeOptimizer::Optimize(
    const Instructions& instructions, const SourceMap& sourceMap) {
  return run(instructions, sourceMap, nullptr);
}

std::expected<Instructions, std::string> PeepholeOptimizer::Optimize(
    const Instructions& instructions, const SourceMap& sourceMap, const Constants& constants) {
  return run(instructions, sourceMap, &constants);
}

// Repeats find, filter and apply, since one pass's rewrites can expose new matches for the next.
// It ends at the pass limit, when nothing matches or is kept, when no rewrite succeeds, or when
// the work limit is passed. Every path returns a list, not an error.
std::expected<Instructions, std::string> PeepholeOptimizer::run(const Instructions& instructions,
                                                                const SourceMap& sourceMap,
                                                                const Constants* constants) {
  if (!config_.Enabled) {
    // The caller takes its source map from GetSourceMap: it must describe the list handed back,
    // or a compilation with the optimizer off would lose every run-time error position.
    transformer_.setSourceMap(sourceMap);
    return instructions;
  }
  const auto started = std::chrono::steady_clock::now();
  // The pool is only borrowed for this run.
  constants_ = constants;
  validator_.setConstants(constants);
  transformer_.setConstants(constants);
  transformer_.setSourceMap(sourceMap);

  // The work budget covers all passes of one run together, not each pass.
  workDone_ = 0;
  Instructions current = instructions;
  for (int p = 0; p < config_.MaxOptimizationPasses; ++p) {
    std::vector<MatchResult> matches = matcher_.FindMatches(current, constants);
    if (matches.empty()) break;
    std::vector<MatchResult> kept;
    for (auto& m : matches) {
      // Length is the number of instructions consumed, so a pattern with optional slots may pass
      // at one place and be dropped at another.
      if (categoryAllowed(m.Pattern->Category) && m.Length <= config_.MaxPatternLength) {
        kept.push_back(std::move(m));
      }
    }
    if (kept.empty()) break;
    auto [outcomes, next] = applyTransformationsWithSafety(current, kept, p);
    bool anySuccess = false;
    for (const auto& [m, r] : outcomes) {
      if (r.Success) {
        anySuccess = true;
        ++stats_.PatternsMatched;
        // Removed counts the whole matched stretch, not the net gain: a rewrite from 3
        // instructions to 1 adds 3 here, 1 to InstructionsReplaced and 2 * kBytesPerInstruction to
        // the size reduction.
        stats_.InstructionsRemoved += r.OriginalLength;
        stats_.InstructionsReplaced += r.ReplacementLength;
        stats_.BytecodeSizeReduction +=
            static_cast<int64_t>(r.OriginalLength - r.ReplacementLength) * kBytesPerInstruction;
        ++stats_.PatternStats[std::string(m.Pattern->Name())];
      }
      // Failed matches are logged as well as successful ones.
      if (config_.DebugMode) {
        OptimizationLog log;
        log.Pass = p + 1;
        log.PatternName = m.Pattern->Name();
        log.StartIndex = m.StartIndex;
        // StartIndex refers to the list as it was before this pass, so the original instructions
        // must be copied before current is replaced below.
        if (m.StartIndex >= 0 &&
            static_cast<size_t>(m.StartIndex) + static_cast<size_t>(m.Length) <= current.size()) {
          log.OriginalInstructions.assign(current.begin() + m.StartIndex,
                                          current.begin() + m.StartIndex + m.Length);
        }
        log.BytesSaved = r.BytesSaved;
        log.Timestamp = Clock::now();
        log.Success = r.Success;
        log.Error = r.Error;
        log.Metadata["pattern_category"] = std::string(PatternCategoryName(m.Pattern->Category));
        log.Metadata["operand_bindings"] = m.Operands;
        log.Metadata["original_length"] = int64_t{r.OriginalLength};
        log.Metadata["replacement_length"] = int64_t{r.ReplacementLength};
        stats_.DebugInfo.OptimizationLogs.push_back(std::move(log));
      }
    }
    // Searching the same list again would give the same matches. The break also comes before the
    // report, so a pass without success prints nothing.
    if (!anySuccess) break;
    if (config_.ReportOptimizations || config_.DebugMode) {
      output_(reportOptimizations(p + 1, outcomes, kept.size()));
    }
    current = std::move(next);
    // Once the limit is passed every further rewrite would be refused, so another pass could
    // change nothing.
    if (workDone_ > kWorkLimit) break;
  }

  // The caller's pool need not outlive the call, so all three borrowed pointers are cleared. The
  // early exits from the loop come through here too.
  constants_ = nullptr;
  validator_.setConstants(nullptr);
  transformer_.setConstants(nullptr);
  ++stats_.OptimizationPasses;
  stats_.TotalTime += std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - started);
  return current;
}

// Tries the matches one after another on a working copy and records exactly one outcome for each,
// applied or not. A match passes the re-match, the conservative check, the validator, the size
// test and the work limit before a snapshot is taken and the rewrite is made.
std::pair<std::vector<MatchOutcome>, Instructions>
PeepholeOptimizer::applyTransformationsWithSafety(const Instructions& list,
                                                  const std::vector<MatchResult>& matches,
                                                  int pass) {
  Instructions working = list;
  std::vector<size_t> order(matches.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Working downwards keeps the lower indices valid. With matches at 2 and 10, shrinking the one
  // at 10 leaves 2 in place, whereas shrinking 3 instructions to 1 at index 2 first would move the
  // other to 8. The stable sort lets the higher priority go first among matches with the same
  // start.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return matches[a].StartIndex > matches[b].StartIndex;
  });

  std::vector<MatchOutcome> made;
  made.reserve(matches.size());
  JumpTargetIndex targets(working);
  // The list and its jump target index must change together, because the re-match and the
  // validator read both.
  auto replaceWorking = [&](Instructions next) {
    working = std::move(next);
    targets = JumpTargetIndex(working);
  };
  for (size_t index : order) {
    const MatchResult& found = matches[index];
    // The pass number here counts from 0, while logs and reports count from 1: a match at index 5
    // in the first pass gets an id of the form opt_0_name_5.
    const std::string id = fmt::format("opt_{}_{}_{}", pass, found.Pattern->Name(), found.StartIndex);
    auto fail = [&](std::string error) {
      made.emplace_back(found, Failed(found, std::move(error)));
    };

    // Rewrites at higher indices may have changed this place (or re-targeted a jump operand
    // that the match bound): the pattern must still match here, and its fresh bindings are used.
    std::optional<MatchResult> fresh = PatternMatcher::tryMatchPattern(
        found.Pattern, working, found.StartIndex, MatchContext{constants_, &targets});
    // With optional slots the pattern may still match but consume a different number of
    // instructions, and that counts as a different match.
    if (!fresh || fresh->Length != found.Length) {
      fail(fmt::format("pattern no longer matches at index {}", found.StartIndex));
      continue;
    }
    const MatchResult& m = *fresh;

    if (auto [skip, reason] = rollbackManager_.ShouldSkipOptimization(working, m); skip) {
      fail("skipped in conservative mode: " + reason);
      continue;
    }
    if (auto refusal = validator_.ValidateTransformation(working, &m, &targets)) {
      fail("safety validation failed: " + refusal->Error());
      continue;
    }
    // A rewrite that cannot make the list shorter would only be undone again: it is not tried.
    const int outputs = static_cast<int>(m.Pattern->OutputPattern().size());
    // Output slots are compared with the instructions consumed: 3 to 1 goes on, 2 to 2 is refused
    // with 0 bytes saved.
    if (outputs >= m.Length) {
      fail(fmt::format("transformation did not improve code size: saved {} bytes",
                       (m.Length - outputs) * kBytesPerInstruction));
      continue;
    }
    // Each rewrite copies the list; a bound on that work keeps huge top-level code compiling
    // quickly (what is left is simply not optimized).
    workDone_ += static_cast<int64_t>(working.size());
    // The limit is 2097152 copied instructions, so a list of 10000 allows roughly 210 rewrites. A
    // refused attempt stays counted, so all later rewrites in this run are refused too and the
    // list remains as far as it got.
    if (workDone_ > kWorkLimit) {
      fail("optimization work limit reached");
      continue;
    }
    // The map is copied before the rewrite so that it belongs to the same state as the list in the
    // snapshot.
    const SourceMap mapBefore = transformer_.sourceMap().value_or(SourceMap());
    rollbackManager_.CreateSnapshot(working, mapBefore, id, std::string(m.Pattern->Name()), m.StartIndex,
                                    m.Length);

    InstructionTransformer::Applied applied = transformer_.ApplyTransformation(working, &m);
    if (applied.Error) {
      // The map is put back whether or not recovery succeeds: if it fails, working has not been
      // replaced and still needs the old map.
      transformer_.setSourceMap(mapBefore);
      auto recovered =
          recovery_.RecoverFromFailure(id, PeepholeError{*applied.Error, std::nullopt});
      if (!recovered) {
        fail(fmt::format("transformation and recovery failed: {} (recovery: {})", *applied.Error,
                         recovered.error().Text));
      } else {
        fail("transformation failed, recovered: " + *applied.Error);
        replaceWorking(recovered->Instructions);
      }
      continue;
    }
    // The new list is not yet in working, so a refusal here only has to restore the snapshot and
    // the map.
    if (auto post = validatePostTransformation(applied.List, m, *applied.Result)) {
      auto restored = rollbackManager_.RollbackLast("post_validation_failure");
      if (!restored) {
        fail(fmt::format("post-transformation validation and rollback failed: {} (rollback: {})",
                         *post, restored.error().Text));
      } else {
        fail("post-transformation validation failed, rolled back: " + *post);
        replaceWorking(restored->Instructions);
      }
      transformer_.setSourceMap(mapBefore);
      continue;
    }
    // The outcome carries the match as first found, not the fresh one, because run reads its index
    // against the list from before the pass.
    made.emplace_back(found, *applied.Result);
    replaceWorking(std::move(applied.List));
  }
  // Outcomes were gathered from the highest start down. Reversing puts the lowest first, and among
  // equal starts it also puts the lower priority first.
  std::reverse(made.begin(), made.end());
  return {std::move(made), std::move(working)};
}

// Either sign of a gain is enough: a positive byte count, or fewer output slots than instructions
// matched. A missing pattern counts as no outputs, and a negative length is raised to 0 so that
// the cast cannot make it huge.
std::optional<std::string> PeepholeOptimizer::validatePostTransformation(
    const Instructions&, const MatchResult& match, const TransformationResult& result) {
  const size_t outputs = match.Pattern ? match.Pattern->OutputPattern().size() : 0;
  if (result.BytesSaved > 0 || outputs < static_cast<size_t>(std::max(match.Length, 0))) {
    return std::nullopt;
  }
  return fmt::format("transformation did not improve code size: saved {} bytes", result.BytesSaved);
}

// Builds the text without printing it; run passes it to output_. Debug mode adds indices,
// categories, bindings and timing to the lines.
std::string PeepholeOptimizer::reportOptimizations(int pass,
                                                   const std::vector<MatchOutcome>& outcomes,
                                                   size_t matchCount) const {
  const bool debug = config_.DebugMode;
  std::string out = debug
                        ? fmt::format("=== Peephole Optimization Pass {} (Debug Mode) ===\n", pass)
                        : fmt::format("Peephole Optimization Pass {}:\n", pass);
  size_t successes = 0;
  for (const auto& [m, r] : outcomes) {
    const std::string_view name = m.Pattern->Name();
    // Stands in for the text when a failed result carries no error.
    const std::string error = r.Error.value_or("<nil>");
    if (r.Success) {
      ++successes;
      if (debug) {
        out +=
            fmt::format("  \u2713 Applied {} at index {}: {} -> {} instructions (saved {} bytes)\n",
                        name, m.StartIndex, r.OriginalLength, r.ReplacementLength, r.BytesSaved);
      } else {
        out += fmt::format("  Applied {}: {} -> {} instructions (saved {} bytes)\n", name,
                           r.OriginalLength, r.ReplacementLength, r.BytesSaved);
      }
    } else if (debug) {
      out += fmt::format("  \u2717 Failed {} at index {}: {}\n", name, m.StartIndex, error);
    } else {
      out += fmt::format("  Failed {}: {}\n", name, error);
    }
    if (debug) {
      out += fmt::format("    Category: {}, Operands: {}\n",
                         PatternCategoryName(m.Pattern->Category), DetailText(m.Operands));
    }
  }
  if (debug) {
    // The match count comes from the caller; run passes the number left after the category and
    // length filters, not all that were found.
    out += fmt::format("  Summary: {}/{} patterns successful, {} total matches\n", successes,
                       outcomes.size(), matchCount);
    // While the first run is under way no run has finished yet: the average is then 0.
    const double average = stats_.OptimizationPasses > 0
                               ? static_cast<double>(stats_.TotalTime.count()) /
                                     static_cast<double>(stats_.OptimizationPasses) / 1e6
                               : 0.0;
    // The pattern total covers this optimizer's whole life and already includes the current pass,
    // while the time covers finished runs only. It is kept in nanoseconds, so 6000000 over 3 runs
    // prints as 2.00 ms.
    out += fmt::format("  Performance: {} total patterns matched, {:.2f} ms average per pass\n",
                       stats_.PatternsMatched, average);
    out += "\n";
  } else {
    out += fmt::format("  Total patterns matched: {}\n", matchCount);
    out += fmt::format("  Successful transformations: {}\n", successes);
  }
  return out;
}

}  // namespace morvith::bytecode
