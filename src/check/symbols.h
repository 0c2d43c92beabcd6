// What the checker knows about a name: its type, where it was declared, whether a plain
// assignment may change it, and the signature of a function with known parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/types.h"
#include "syntax/token.h"

namespace morvith::check {

struct FunctionSignature {
  std::vector<ObjectType> ParameterTypes;
  // One per written result type; an unwritten one is the empty string.
  std::vector<ObjectType> ReturnTypes;
  std::vector<bool> HasDefaultParams;
  int64_t MinParams = 0;
};

// A signature is shared between a binding and the function entry that checks its body.
using SignatureRef = std::shared_ptr<const FunctionSignature>;

struct TypeInfo {
  ObjectType Type;
  ObjectType ElementType;
  std::vector<ObjectType> TupleElementTypes;
  syntax::Position Position;
  bool Mutable = false;
  bool Inferred = false;
  SignatureRef Signature;
};

// The entry of the function stack while a function body is checked.
struct FunctionTypeInfo {
  std::string Name;
  std::vector<TypeInfo> Parameters;
  std::vector<ObjectType> ReturnTypes;
  syntax::Position Position;
  SignatureRef Signature;
};

}  // namespace morvith::check
