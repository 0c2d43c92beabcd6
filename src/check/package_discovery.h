// Where a package's source files live: the root path and the file extension that marks them.
#pragma once

#include <string>

namespace morvith::check {

struct PackageDiscovery {
  std::string rootPath;
  std::string fileExtension = ".mrv";
};

}  // namespace morvith::check
