// Call checks against signatures, method calls, and the bodies of function literals.
#include "check/type_checker.h"

namespace morvith::check {

// The arguments are checked first and only once, so their own errors are reported whatever the
// callee turns out to be. The branches below receive just the resulting types.
ObjectType TypeChecker::checkCallExpression(const syntax::CallExpression& e) {
  std::vector<ObjectType> argTypes;
  argTypes.reserve(e.Arguments.size());
  for (const auto& arg : e.Arguments) argTypes.push_back(CheckExpression(arg.get()));
  const syntax::Expression* callee = e.Function.get();
  if (const auto* id = syntax::As<syntax::Identifier>(callee)) {
    return checkIdentifierFunctionCall(*id, argTypes, e.Pos());
  }
  // A method call arrives as an infix "." whose right side is the method name. It has to be caught
  // before the general case, which would check it as a field access.
  if (const auto* member = syntax::As<syntax::InfixExpression>(callee);
      member != nullptr && member->Operator == ".") {
    return checkMethodCall(*member, argTypes, e.Pos());
  }
  // Another kind of callee, such as the result of a call, is checked for its own errors only. No
  // signature is at hand, so the arguments are not matched against anything.
  if (callee != nullptr) CheckExpression(callee);
  return "any";
}

ObjectType TypeChecker::checkIdentifierFunctionCall(const syntax::Identifier& callee,
                                                    const std::vector<ObjectType>& argTypes,
                                                    const syntax::Position& position) {
  // Matched by name before the scopes are searched, so a binding called append does not change how
  // the call is checked.
  if (callee.Value == "append") return checkAppendCall(argTypes, position);
  const TypeInfo* info = resolve(callee.Value);
  if (info == nullptr) {
    addError("undefined identifier: " + callee.Value, position);
    return "unknown";
  }
  // A value of type "any" may turn out to be a function at run time, so it is let through. It then
  // gets past the arity and type checks unless a signature was recorded for it.
  if (!isFunctionType(info->Type) && info->Type != "any") {
    addError("'" + callee.Value + "' is not a function (type: " + info->Type + ")", position);
    return "unknown";
  }
  if (info->Signature) {
    // Held by reference count: checking may rebind the name.
    const SignatureRef signature = info->Signature;
    return validateFunctionCallWithSignature(*signature, argTypes, position);
  }
  return "any";
}

ObjectType TypeChecker::checkAppendCall(const std::vector<ObjectType>& argTypes,
                                        const syntax::Position& position) {
  if (argTypes.size() < 2) {
    addError("function call too few arguments: expected at least 2, got " +
                 std::to_string(argTypes.size()),
             position);
    return "unknown";
  }
  const ObjectType& first = argTypes[0];
  if (!isArrayType(first)) {
    addError("append(): first argument must be an array or typed array", position, "array", first);
    return "unknown";
  }
  // A plain array has no element type to compare the appended values with.
  if (first == "array") return "array";
  const ObjectType element = typedArrayElementType(first);
  // Index 0 is the array itself, so k = 1 is reported as argument 2. A mismatch does not stop the
  // loop, and the call still yields the array's type so that the enclosing expression can be
  // checked.
  for (size_t k = 1; k < argTypes.size(); ++k) {
    if (!IsCompatible(element, argTypes[k])) {
      addError("argument " + std::to_string(k + 1) + " type mismatch", position, element,
               argTypes[k], mismatchSuggestion(element, argTypes[k]));
    }
  }
  return first;
}

// A wrong number of arguments ends the check with "unknown", while a wrong argument type is
// reported and the declared return type still given. With MinParams 1 and two parameter types, no
// arguments is too few, one or two go on, and three is too many.
ObjectType TypeChecker::validateFunctionCallWithSignature(const FunctionSignature& signature,
                                                          const std::vector<ObjectType>& argTypes,
                                                          const syntax::Position& position) {
  const auto n = static_cast<int64_t>(argTypes.size());
  const auto p = static_cast<int64_t>(signature.ParameterTypes.size());
  if (n < signature.MinParams) {
    addError("function call too few arguments: expected at least " +
                 std::to_string(signature.MinParams) + ", got " + std::to_string(n),
             position);
    return "unknown";
  }
  // Besides reporting, this keeps i within ParameterTypes in the loop below.
  if (n > p) {
    addError("function call too many arguments: expected at most " + std::to_string(p) + ", got " +
                 std::to_string(n),
             position);
    return "unknown";
  }
  for (size_t i = 0; i < argTypes.size(); ++i) {
    const ObjectType& param = signature.ParameterTypes[i];
    const ObjectType& arg = argTypes[i];
    // Two function types are accepted here without comparing their parameters or results.
    if (isFunctionType(param) && isFunctionType(arg)) continue;
    if (!IsCompatible(param, arg)) {
      addError("argument " + std::to_string(i + 1) + " type mismatch", position, param, arg,
               mismatchSuggestion(param, arg));
    }
  }
  if (signature.ReturnTypes.empty()) return "null";
  if (signature.ReturnTypes.size() == 1) return signature.ReturnTypes[0];
  // The name "tuple" says nothing of its elements, so their types travel in this member. The next
  // call that sets it overwrites them, so they must be read before further expressions are
  // checked.
  lastTupleElemTypes_ = signature.ReturnTypes;
  return "tuple";
}

ObjectType TypeChecker::checkMethodCall(const syntax::InfixExpression& member,
                                        const std::vector<ObjectType>& argTypes,
                                        const syntax::Position& position) {
  const ObjectType receiver = CheckExpression(member.Left.get());
  const auto* methodId = syntax::As<syntax::Identifier>(member.Right.get());
  const std::string method = methodId ? methodId->Value : syntax::SafeString(member.Right.get());

  // For a receiver of type "any" only a plain identifier is looked at, by its spelling. A receiver
  // that is itself an expression gives "any" whatever the method.
  if (receiver == "any") {
    const auto* receiverId = syntax::As<syntax::Identifier>(member.Left.get());
    if (receiverId == nullptr) return "any";
    const std::string& name = receiverId->Value;
    if (name == "fmt") {
      if (method == "Sprint" || method == "Sprintf" || method == "Sprintln") return "string";
      if (method == "Sscanf") {
        lastTupleElemTypes_ = {"array", "error"};
        return "tuple";
      }
    } else if (name == "arrays" && (method == "push" || method == "append")) {
      lastTupleElemTypes_ = {"array", "error"};
      return "tuple";
    }
    return "any";
  }

  if (receiver != "struct" && receiver != "map" && receiver != "task_group" &&
      !isUserDefinedStructType(receiver)) {
    addError("cannot call method " + method + " on type " + receiver, position, "struct", receiver);
    return "unknown";
  }
  if (receiver == "map") {
    if (method == "has" || method == "contains") return "bool";
    if (method == "keys" || method == "values") return "array";
    if (method == "delete") return "null";
    return "any";
  }
  if (receiver == "task_group") {
    if (method == "add" || method == "addAll") return "task_group";
    if (method == "len") return "int";
    if (method == "clear") return "null";
    if (method == "tasks" || method == "awaitAll") return "array";
    if (method == "awaitAny") return "tuple";
    return "any";
  }
  return "any";
}

ObjectType TypeChecker::checkArrowFunction(const syntax::ArrowFunction& e) {
  PushScope();
  const bool block = e.BlockBody != nullptr;
  // Only a block body has statements, so only then is a function entry pushed. The pop at the end
  // tests the same flag to keep functionStack_ and functionDepth_ balanced.
  if (block) {
    ++functionDepth_;
    functionStack_.push_back(FunctionTypeInfo{
        "<arrow_function>", std::vector<TypeInfo>(e.Parameters.size()), {"any"}, e.Pos(), nullptr});
  }
  for (const auto& p : e.Parameters) {
    if (p) bind(p->Value, TypeInfo{"any", "", {}, p->Pos(), false, false, nullptr});
  }
  if (e.Body) {
    CheckExpression(e.Body.get());
  } else if (block) {
    for (const auto& s : e.BlockBody->Statements) CheckStatement(s.get());
  }
  if (block) {
    functionStack_.pop_back();
    --functionDepth_;
  }
  PopScope();
  return "function";
}

ObjectType TypeChecker::checkAnonymousFunction(const syntax::AnonymousFunction& e) {
  PushScope();
  ++functionDepth_;
  FunctionTypeInfo info{"<anonymous_function>", {}, {}, e.Pos(), nullptr};
  for (const auto& r : e.ReturnTypes) info.ReturnTypes.push_back(r ? r->String() : "");
  // Without declared return types the function is recorded as returning "any", so ReturnTypes is
  // not left empty for the checks of the body.
  if (info.ReturnTypes.empty()) info.ReturnTypes.push_back("any");
  for (const auto& p : e.Parameters) {
    const ObjectType type = p.Type ? p.Type->String() : "any";
    TypeInfo param{type, "", {}, p.Name ? p.Name->Pos() : p.Pos, false, false, nullptr};
    // Bound before the move on the next line empties param.
    bind(p.Name ? p.Name->Value : "", param);
    info.Parameters.push_back(std::move(param));
  }
  // Pushed once the parameters and return types are complete, and before the body, whose
  // statements are checked with this entry on top.
  functionStack_.push_back(std::move(info));
  if (e.Body) {
    for (const auto& s : e.Body->Statements) CheckStatement(s.get());
  }
  // Worked out before the scope is popped, while the parameters are still bound.
  ObjectType result = inferAnonymousFunctionType(e);
  functionStack_.pop_back();
  --functionDepth_;
  PopScope();
  return result;
}

}  // namespace morvith::check
