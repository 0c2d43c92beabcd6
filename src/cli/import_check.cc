/*
 * Passes the circular import flags to the detector and turns its outcome into what the driver
 * expects. Both entry points share the flag conversion and differ in the root they check and in
 * how they treat a halting cycle.
 */
#include "cli/import_check.h"

#include "base/path.h"
#include "cli/pipelines.h"
#include "imports/orchestrator.h"
#include "term/styles.h"

namespace morvith::cli {
namespace {

imports::CircularImportFlags FlagsOf(const ParsedCommandLine& cl) {
  return {cl.Bool("check-circular-imports"), cl.String("circular-imports-config"),
          cl.Bool("circular-imports-warnings-only")};
}

}  // namespace

std::expected<void, std::string> CheckImportsInWorkingDirectory(const ParsedCommandLine& cl) {
  auto wd = base::WorkingDirectory();
  if (!wd) return std::unexpected("failed to get current directory: " + wd.error());
  // Only the message is used here, so a configured exit code has no effect in this mode.
  auto r = imports::runCircularImportDetection(FlagsOf(cl), *wd);
  if (!r) return std::unexpected(r.error().Message);
  return {};
}

std::expected<void, std::string> CheckImportsBeforeRun(const ParsedCommandLine& cl,
                                                       const std::string& root) {
  auto r = imports::runCircularImportDetection(FlagsOf(cl), root);
  if (r) return {};
  // Set when the failure carries an exit code of its own; ExitWith does not return, so the script
  // never starts.
  if (const auto& halt = r.error().Compilation) {
    WriteOut(term::ErrorLabelStyle.Render("CIRCULAR IMPORT ERROR") + " " + halt->Message + "\n");
    ExitWith(halt->ExitCode);
  }
  return std::unexpected(r.error().Message);
}

}  // namespace morvith::cli
