// Each function checks its argument count, then each argument's exact type in order, then the
// values, and wraps the value or generator operation it calls in a result tuple.
#include "stdlib/modules/uuid/uuid.h"

#include <optional>

#include "stdlib/library.h"
#include "stdlib/modules/uuid/generate.h"
#include "stdlib/modules/uuid/uuid_docs.h"
#include "stdlib/modules/uuid/uuid_value.h"

namespace morvith::stdlib::modules::uuid {
namespace {

using value::MakeString;

// Callers pass the bare function name; the module prefix is added here so that argument errors
// show the name as a script writes it.
std::string qualified(std::string_view fn) { return "uuid." + std::string(fn); }

// The common exit of the generating functions: error text from generate.cc becomes a failing
// result as it stands, and bytes become a new UUID value.
Value made(std::expected<Bytes, Error> u) {
  if (!u) return Fail(std::move(u.error()));
  return Ok(Value(Uuid::Make(*u)));
}

// Carries raw bytes, not hexadecimal text. The length is passed explicitly, so zero bytes inside a
// UUID or node do not cut the string short.
Value bytesString(const uint8_t* data, size_t n) {
  return MakeString(std::string_view(reinterpret_cast<const char*>(data), n));
}

// Null means that the value is of another type. Otherwise the pointer leads into the UUID object
// held by v, so it must not be kept beyond the life of that argument.
const Bytes* uuidOf(const Value& v) {
  const auto* u = v.as<Uuid>();
  return u ? &u->bytes() : nullptr;
}

// The node bytes of a 6-byte string.
std::optional<Node> nodeOf(const value::String& s) {
  // The string holds the node itself, not its written form: text such as "00:1A:2B:3C:4D:5E" has
  // 17 bytes and is refused here, and belongs to the MAC-string functions.
  if (s.size() != 6) return std::nullopt;
  Node n;
  std::copy(s.data(), s.data() + 6, n.begin());
  return n;
}

// Wrappers for the common shapes: no argument, one UUID, one string, one integer.
template <class F>
Value noArguments(Args args, std::string_view fn, F f) {
  if (!args.empty()) return Fail(Requires(qualified(fn), 0));
  return f();
}

// Checks count and type, then hands f the bytes. failSlots reaches Fail for these two checks
// alone; toInt128 passes 2 because its success carries two values. An f that can fail by itself
// would have to pass its own slot count.
template <class F>
Value oneUuid(Args args, std::string_view fn, F f, size_t failSlots = 1) {
  if (args.size() != 1) return Fail(Requires(qualified(fn), 1), failSlots);
  const Bytes* u = uuidOf(args[0]);
  if (!u) return Fail(ArgumentMustBe(qualified(fn), "a UUID"), failSlots);
  return f(*u);
}

// The string given to f still belongs to the argument, so f has to finish with it, or copy from
// it, before returning.
template <class F>
Value oneString(Args args, std::string_view fn, F f) {
  if (args.size() != 1) return Fail(Requires(qualified(fn), 1));
  const auto* s = args[0].as<value::String>();
  if (!s) return Fail(ArgumentMustBe(qualified(fn), "a string"));
  return f(*s);
}

// Settles count and type only. Range tests are left to f, which receives the signed 64-bit number
// and must look at its sign before any cast to unsigned.
template <class F>
Value oneInteger(Args args, std::string_view fn, F f) {
  if (args.size() != 1) return Fail(Requires(qualified(fn), 1));
  if (!args[0].isInteger()) return Fail(ArgumentMustBe(qualified(fn), "an integer"));
  return f(args[0].asInteger());
}

// A read-out's value, or its error.
template <class T, class Make>
Value readOut(const std::expected<T, Error>& r, Make make) {
  // The getter's error text is passed on unchanged, and make runs on success alone, so the
  // converters given to readOut need no failure path.
  if (!r) return Fail(r.error());
  return Ok(make(*r));
}

// A UUID of another version is an ordinary false result; a failing result is kept for a wrong
// argument count or type.
Value isValid(Args args, std::string_view fn, int version) {
  return oneUuid(args, fn, [&](const Bytes& u) { return Ok(Value::Boolean(IsValid(u, version))); });
}

// Fails in two distinct ways: malformed text returns the parser's own message, while well-formed
// text of another version gets the message built below. A version-1 text given to parseV4 is
// reported with version=1.
Value parseVersion(Args args, std::string_view fn, int version) {
  return oneString(args, fn, [&](const value::String& s) {
    auto u = Parse(s.view());
    if (!u) return Fail(std::move(u.error()));
    if (!IsValid(*u, version)) {
      return Fail("UUID is not a valid v" + std::to_string(version) + ": version=" +
                  std::to_string(Version(*u)) + ", variant=" + std::to_string(Variant(*u)));
    }
    return Ok(Value(Uuid::Make(*u)));
  });
}

// Serves v1WithNode and v6WithNode. Default arguments do not apply through a function pointer, so
// the empty TimeSources is written out; it selects the process-wide clock sequence.
Value nodeForm(Args args, std::string_view fn,
               std::expected<Bytes, Error> (*generate)(const Node&, TimeSources)) {
  return oneString(args, fn, [&](const value::String& s) {
    auto node = nodeOf(s);
    if (!node) return Fail("node identifier must be exactly 6 bytes");
    return made(generate(*node, {}));
  });
}

// Unlike nodeForm, this passes the text on unread: the generator parses it, and both parsing and
// node errors come back through made.
Value macForm(Args args, std::string_view fn,
              std::expected<Bytes, Error> (*generate)(std::string_view, TimeSources)) {
  return oneString(args, fn, [&](const value::String& s) { return made(generate(s.view(), {})); });
}

// Covers argument count and types only. The namespace's validity and the ban on an empty name are
// enforced by the generator, whose errors made passes on.
Value nameBased(Args args, std::string_view fn,
                std::expected<Bytes, Error> (*generate)(const Bytes&, std::string_view)) {
  std::string name = qualified(fn);
  if (args.size() != 2) return Fail(Requires(name, 2));
  const Bytes* ns = uuidOf(args[0]);
  if (!ns) return Fail(PositionMustBe(1, name, "a UUID"));
  const auto* s = args[1].as<value::String>();
  if (!s) return Fail(PositionMustBe(2, name, "a string"));
  return made(generate(*ns, s->view()));
}

// The domain and identifier of v2 and v2WithNode, after every type test has passed.
std::optional<std::string> v2RangeError(const Value& domain, const Value& identifier) {
  // The tests look at the full 64-bit numbers because the callers narrow them afterwards: without
  // them, domain 256 would turn into 0, and so would identifier 4294967296.
  if (domain.asInteger() < 0 || domain.asInteger() > 255) {
    return "domain must be between 0 and 255";
  }
  if (identifier.asInteger() < 0 || identifier.asInteger() > 4294967295) {
    return "identifier must be between 0 and 4294967295";
  }
  return std::nullopt;
}

// Both types are tested before either range, so v2(300, "x") complains about the second argument's
// type and not about the domain.
Value V2Fn(Args args) {
  std::string name = qualified("v2");
  if (args.size() != 2) return Fail(Requires(name, 2));
  if (!args[0].isInteger()) return Fail(PositionMustBe(1, name, "an integer (domain)"));
  if (!args[1].isInteger()) return Fail(PositionMustBe(2, name, "an integer (identifier)"));
  // Has to stay ahead of the narrowing casts in the call below.
  if (auto bad = v2RangeError(args[0], args[1])) return Fail(std::move(*bad));
  return made(
      V2(static_cast<uint8_t>(args[0].asInteger()), static_cast<uint32_t>(args[1].asInteger())));
}

// Order of errors: the three types, then domain and identifier ranges, then node length. Domain
// 300 with a 5-byte node is therefore reported as a domain error.
Value V2WithNodeFn(Args args) {
  std::string name = qualified("v2WithNode");
  if (args.size() != 3) return Fail(Requires(name, 3));
  if (!args[0].isInteger()) return Fail(PositionMustBe(1, name, "an integer (domain)"));
  if (!args[1].isInteger()) return Fail(PositionMustBe(2, name, "an integer (identifier)"));
  const auto* s = args[2].as<value::String>();
  if (!s) return Fail(PositionMustBe(3, name, "a string"));
  if (auto bad = v2RangeError(args[0], args[1])) return Fail(std::move(*bad));
  auto node = nodeOf(*s);
  if (!node) return Fail("node must be exactly 6 bytes");
  return made(V2WithNode(static_cast<uint8_t>(args[0].asInteger()),
                         static_cast<uint32_t>(args[1].asInteger()), *node));
}

// True as the second argument selects upper case, giving the same text as toStringUpper; false
// matches toString.
Value ToStringCaseFn(Args args) {
  std::string name = qualified("toStringCase");
  if (args.size() != 2) return Fail(Requires(name, 2));
  const Bytes* u = uuidOf(args[0]);
  if (!u) return Fail(PositionMustBe(1, name, "a UUID"));
  if (!args[1].isBoolean()) return Fail(PositionMustBe(2, name, "a boolean"));
  return Ok(MakeString(ToStringCase(*u, args[1].asBoolean())));
}

// There is no range test because the casts keep all 64 bits of either integer: -1 becomes a half
// with every bit set. This mirrors the casts in toInt128.
Value FromInt128Fn(Args args) {
  std::string name = qualified("fromInt128");
  if (args.size() != 2) return Fail(Requires(name, 2));
  if (!args[0].isInteger()) return Fail(PositionMustBe(1, name, "an integer"));
  if (!args[1].isInteger()) return Fail(PositionMustBe(2, name, "an integer"));
  // Each integer's 64 bits, negative ones included, are one half.
  return Ok(Value(Uuid::Make(FromInt128(static_cast<uint64_t>(args[0].asInteger()),
                                        static_cast<uint64_t>(args[1].asInteger())))));
}

// The length is the one demand made on the content here; version and variant are not looked at, so
// 16 arbitrary bytes go through.
Value FromBytesFn(Args args) {
  std::string name = qualified("fromBytes");
  if (args.size() != 1) return Fail(Requires(name, 1));
  const auto* s = args[0].as<value::String>();
  if (!s) return Fail(ArgumentMustBe(name, "string (byte array representation)"));
  if (s->size() != 16) return Fail("byte array must be exactly 16 bytes");
  Bytes u;
  std::copy(s->data(), s->data() + 16, u.begin());
  return Ok(Value(Uuid::Make(u)));
}

// The sign is tested before the cast, since -1 would otherwise become 18446744073709551615 and be
// reported as that number. The upper limit is left to V7WithTimestamp.
Value V7WithTimestampFn(Args args) {
  return oneInteger(args, "v7WithTimestamp", [](int64_t ms) {
    if (ms < 0) return Fail("timestamp must be non-negative");
    return made(V7WithTimestamp(static_cast<uint64_t>(ms)));
  });
}

// Takes whole seconds where v7WithTimestamp takes milliseconds: 1 here equals 1000 there. The
// non-negative number is multiplied in V7WithUnixSeconds, which guards against overflow.
Value V7WithTimeFn(Args args) {
  return oneInteger(args, "v7WithTime", [](int64_t seconds) {
    if (seconds < 0) return Fail("timestamp must be non-negative");
    return made(V7WithUnixSeconds(static_cast<uint64_t>(seconds)));
  });
}

// One shared value per namespace: every call returns the same object.
Value namespaceValue(const char* text) { return Value(Uuid::Make(*Parse(text))); }

}  // namespace

value::Ref<value::Module> Module() {
  // The generators' clock sequence is seeded at start-up, not at the first time-based call.
  ProcessClockSequence();
  // namespaceValue dereferences the parse result without a test, so these four literals must stay
  // well formed. They differ in the fourth byte alone: 10, 11, 12 and 14.
  Value dns = namespaceValue("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  Value url = namespaceValue("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  Value oid = namespaceValue("6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  Value x500 = namespaceValue("6ba7b814-9dad-11d1-80b4-00c04fd430c8");
  // Returns a closure that holds the namespace value itself, so it stays usable after Module
  // returns. The inner lambda captures by reference, which is sound because noArguments calls it
  // at once. fn is a view and needs text that outlives the module, as the literals below do.
  auto namespaceFn = [](std::string_view fn, Value ns) {
    return [fn, ns](Args args) { return noArguments(args, fn, [&] { return Ok(ns); }); };
  };
  // The name given here registers the function and looks up its help. Most entries repeat it
  // inside their lambda for error messages, so a rename has to change both places.
  auto def = [](std::string_view name, value::NativeFn fn) {
    return FunctionDef{name, HelpFor(name), std::move(fn)};
  };
  return MakeModule(
      "uuid",
      {
          def("nil",
              [](Args a) {
                // The empty braces give a UUID whose bytes are all zero.
                return noArguments(a, "nil", [] { return Ok(Value(Uuid::Make({}))); });
              }),
          def("fromBytes", FromBytesFn),
          def("toString",
              [](Args a) {
                return oneUuid(a, "toString", [](const Bytes& u) {
                  return Ok(MakeString(ToStringCase(u, false)));
                });
              }),
          def("toStringUpper",
              [](Args a) {
                return oneUuid(a, "toStringUpper", [](const Bytes& u) {
                  return Ok(MakeString(ToStringCase(u, true)));
                });
              }),
          def("toStringCase", ToStringCaseFn),
          def("isNil",
              [](Args a) {
                return oneUuid(a, "isNil",
                               [](const Bytes& u) { return Ok(Value::Boolean(IsNil(u))); });
              }),
          def("version",
              [](Args a) {
                // Reads the number from any UUID without asking whether it is valid, so there is
                // no failure beyond count and type.
                return oneUuid(a, "version",
                               [](const Bytes& u) { return Ok(Value::Integer(Version(u))); });
              }),
          def("variant",
              [](Args a) {
                return oneUuid(a, "variant",
                               [](const Bytes& u) { return Ok(Value::Integer(Variant(u))); });
              }),
          def("toBytes",
              [](Args a) {
                // Produces the 16 raw bytes that fromBytes accepts, not the hyphenated text.
                return oneUuid(a, "toBytes",
                               [](const Bytes& u) { return Ok(bytesString(u.data(), u.size())); });
              }),
          def("parse",
              [](Args a) {
                // Accepts whatever version the text carries; parseV1, parseV2, parseV4 and parseV7
                // add the version check.
                return oneString(a, "parse", [](const value::String& s) {
                  auto u = Parse(s.view());
                  if (!u) return Fail(std::move(u.error()));
                  return Ok(Value(Uuid::Make(*u)));
                });
              }),
          def("validate",
              [](Args a) {
                // Malformed text gives false and the parser's message is dropped; an argument that
                // is not a string still fails.
                return oneString(a, "validate", [](const value::String& s) {
                  return Ok(Value::Boolean(Parse(s.view()).has_value()));
                });
              }),
          def("toInt128",
              [](Args a) {
                return oneUuid(
                    a, "toInt128",
                    [](const Bytes& u) {
                      Int128 halves = ToInt128(u);
                      // A half with its top bit set comes out negative: 0xFFFFFFFFFFFFFFFF is
                      // returned as -1. The bits are unchanged, so fromInt128 can restore them.
                      return Ok({Value::Integer(static_cast<int64_t>(halves.high)),
                                 Value::Integer(static_cast<int64_t>(halves.low))});
                    },
                    2);
              }),
          def("fromInt128", FromInt128Fn),
          def("v4", [](Args a) { return noArguments(a, "v4", [] { return made(V4()); }); }),
          def("isValidV4", [](Args a) { return isValid(a, "isValidV4", 4); }),
          def("parseV4", [](Args a) { return parseVersion(a, "parseV4", 4); }),
          def("v3", [](Args a) { return nameBased(a, "v3", GenerateV3UUID); }),
          def("isValidV3", [](Args a) { return isValid(a, "isValidV3", 3); }),
          def("v5", [](Args a) { return nameBased(a, "v5", GenerateV5UUID); }),
          def("isValidV5", [](Args a) { return isValid(a, "isValidV5", 5); }),
          def("v1", [](Args a) { return noArguments(a, "v1", [] { return made(V1()); }); }),
          def("v1WithNode", [](Args a) { return nodeForm(a, "v1WithNode", V1WithNode); }),
          def("isValidV1", [](Args a) { return isValid(a, "isValidV1", 1); }),
          def("parseV1", [](Args a) { return parseVersion(a, "parseV1", 1); }),
          def("getV1Timestamp",
              [](Args a) {
                return oneUuid(a, "getV1Timestamp", [](const Bytes& u) {
                  // The getter can refuse a UUID, so its answer goes through readOut, unlike
                  // version and variant, which return a plain number.
                  return readOut(GetV1Timestamp(u), [](int64_t s) { return Value::Integer(s); });
                });
              }),
          def("getV1Node",
              [](Args a) {
                return oneUuid(a, "getV1Node", [](const Bytes& u) {
                  // The node comes back as a 6-byte raw string, the same form that v1WithNode and
                  // v6WithNode take.
                  return readOut(GetV1Node(u),
                                 [](const Node& n) { return bytesString(n.data(), 6); });
                });
              }),
          def("v2", V2Fn),
          def("v2WithNode", V2WithNodeFn),
          def("isValidV2", [](Args a) { return isValid(a, "isValidV2", 2); }),
          def("parseV2", [](Args a) { return parseVersion(a, "parseV2", 2); }),
          def("getV2Domain",
              [](Args a) {
                return oneUuid(a, "getV2Domain", [](const Bytes& u) {
                  return readOut(GetV2Domain(u), [](uint8_t d) { return Value::Integer(d); });
                });
              }),
          def("getV2Identifier",
              [](Args a) {
                return oneUuid(a, "getV2Identifier", [](const Bytes& u) {
                  // The unsigned 32-bit identifier fits the signed 64-bit integer, so 4294967295
                  // stays positive and can be given to v2 again.
                  return readOut(GetV2Identifier(u), [](uint32_t i) { return Value::Integer(i); });
                });
              }),
          def("getV2Node",
              [](Args a) {
                return oneUuid(a, "getV2Node", [](const Bytes& u) {
                  // Also a raw 6-byte string, fit to be the third argument of v2WithNode.
                  return readOut(GetV2Node(u),
                                 [](const Node& n) { return bytesString(n.data(), 6); });
                });
              }),
          def("v7", [](Args a) { return noArguments(a, "v7", [] { return made(V7()); }); }),
          def("v7WithTimestamp", V7WithTimestampFn),
          def("v7WithTime", V7WithTimeFn),
          def("isValidV7", [](Args a) { return isValid(a, "isValidV7", 7); }),
          def("parseV7", [](Args a) { return parseVersion(a, "parseV7", 7); }),
          def("getV7Timestamp",
              [](Args a) {
                return oneUuid(a, "getV7Timestamp", [](const Bytes& u) {
                  // A version-7 count has 48 bits, so the cast to a signed integer cannot turn it
                  // negative.
                  return readOut(GetV7Timestamp(u), [](uint64_t ms) {
                    return Value::Integer(static_cast<int64_t>(ms));
                  });
                });
              }),
          def("getV7Time",
              [](Args a) {
                return oneUuid(a, "getV7Time", [](const Bytes& u) {
                  // The result is text, while v7WithTime takes integer seconds, so the two do not
                  // feed each other directly.
                  return readOut(GetV7Time(u), [](const std::string& t) { return MakeString(t); });
                });
              }),
          def("isV1NodeMulticast",
              [](Args a) {
                return oneUuid(a, "isV1NodeMulticast", [](const Bytes& u) {
                  // GenerateRandomNode sets the multicast bit in a fallback node, but a caller's
                  // node may carry it too, since ValidateNodeID does not refuse it. True is
                  // therefore no proof of a random node.
                  return readOut(IsV1NodeMulticast(u), [](bool b) { return Value::Boolean(b); });
                });
              }),
          def("v1WithMACString",
              [](Args a) { return macForm(a, "v1WithMACString", V1WithMACString); }),
          def("namespaceDNS", namespaceFn("namespaceDNS", dns)),
          def("namespaceURL", namespaceFn("namespaceURL", url)),
          def("namespaceOID", namespaceFn("namespaceOID", oid)),
          def("namespaceX500", namespaceFn("namespaceX500", x500)),
          def("v6", [](Args a) { return noArguments(a, "v6", [] { return made(V6()); }); }),
          def("v6WithNode", [](Args a) { return nodeForm(a, "v6WithNode", V6WithNode); }),
          def("v6WithMACString",
              [](Args a) { return macForm(a, "v6WithMACString", V6WithMACString); }),
          def("isValidV6", [](Args a) { return isValid(a, "isValidV6", 6); }),
      });
}

}  // namespace morvith::stdlib::modules::uuid
