// XML text to trees of maps and back, in the plain, mixed and namespaced node forms.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "value/value.h"

namespace morvith::stdlib::modules::encoding {

enum class XmlForm { kPlain, kMixed, kNamespaced };

// The root element as a node map (an empty map when the text holds no element), or the
// tokenizer's fault.
std::expected<value::Value, std::string> ReadXmlTree(std::string_view text, XmlForm form);
// The XML text of a node map, or why it cannot be written.
std::expected<std::string, std::string> WriteXmlTree(const value::Map& root, XmlForm form);

}  // namespace morvith::stdlib::modules::encoding
