// Reading and parsing a user module file for its exports.
#include "check/type_checker.h"

namespace morvith::check {

std::vector<std::pair<std::string, ObjectType>> parseModuleFile(const std::string& path) {
  return {};
}

}  // namespace morvith::check
