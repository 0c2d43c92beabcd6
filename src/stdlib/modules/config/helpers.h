// Pieces the config module's files share: its failure form (an Error in the tuple), building
// string-keyed maps, reading text into typed values, and the four format readers.
#pragma once

#include <string>
#include <string_view>

#include "stdlib/library.h"

namespace morvith::stdlib::modules::config {

// (None, Error) with the message.
Value ConfigFail(std::string message);

// A new map filled the way the module fills every map it returns.
value::Ref<value::Map> NewMap();

// true/false, a base-10 Integer, a Float64 the float parser accepts (in range), or the text as
// a String; CSV cells and environment values are read this way.
Value InferValueType(std::string_view text);

// The readers: the document's bytes to the finished result tuple. Failures carry the format's
// builtin name ("config.ParseYAML: ...").
Value ParseYAMLBytes(std::string_view bytes);
Value ParseTOMLBytes(std::string_view bytes);
Value ParseXMLBytes(std::string_view bytes);
Value ParseCSVBytes(std::string_view bytes);

// ReadFile and ReadFileWithEnv, and the getters.
Value ReadFile(Args args);
Value ReadFileWithEnv(Args args);
Value Get(Args args);
Value GetString(Args args);
Value GetInt(Args args);
Value GetFloat(Args args);
Value GetBool(Args args);
Value GetArray(Args args);
Value GetMap(Args args);
Value GetStringOr(Args args);
Value GetIntOr(Args args);
Value GetFloatOr(Args args);
Value GetBoolOr(Args args);

}  // namespace morvith::stdlib::modules::config
