// Lookup of HTML named character references.
#pragma once

#include <optional>
#include <string_view>

namespace morvith::stdlib::modules::encoding {

// The text a reference stands for; `name` is what follows the "&", with its ";" when written
// (legacy names such as "amp" are also found without one).
std::optional<std::string_view> LookupHtmlEntity(std::string_view name);

}  // namespace morvith::stdlib::modules::encoding
