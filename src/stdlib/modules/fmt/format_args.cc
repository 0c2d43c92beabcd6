/*
 * Turns script values into the formatter's arguments and runs the format over them once. Two
 * parallel arrays are filled by index, the arguments and the texts that some of them borrow, so
 * both must live until base::Sprintf returns. The number of values is not compared with the format
 * here.
 */
#include "stdlib/modules/fmt/format_args.h"

#include <vector>

#include "base/format.h"

namespace morvith::stdlib::modules::fmt {

std::string FormatArgs(std::string_view format, Args args, FloatArgs floats) {
  // Most calls have few arguments: keep them on the stack.
  constexpr size_t kInline = 8;
  base::FmtArg inlineArgs[kInline];
  std::string inlineTexts[kInline];
  std::vector<base::FmtArg> heapArgs;
  std::vector<std::string> heapTexts;
  base::FmtArg* out = inlineArgs;
  std::string* texts = inlineTexts;
  // Nine or more arguments move both arrays to the heap, sized once up front; growing heapTexts
  // during the loop could move strings that are already borrowed.
  if (args.size() > kInline) {
    heapArgs.resize(args.size());
    heapTexts.resize(args.size());
    out = heapArgs.data();
    texts = heapTexts.data();
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const Value& v = args[i];
    switch (v.tag()) {
      case Value::Tag::kNull:
        out[i] = base::FmtArg::String("None");
        continue;
      case Value::Tag::kBoolean:
        out[i] = base::FmtArg::Bool(v.asBoolean());
        continue;
      case Value::Tag::kInteger:
        out[i] = base::FmtArg::Int(v.asInteger());
        continue;
      case Value::Tag::kFloat:
        if (floats == FloatArgs::kNumber) {
          out[i] = base::FmtArg::Float(v.asFloat());
          continue;
        }
        // Leaving the switch by break, not continue, sends the value to the printed-form fallback
        // below.
        break;
      case Value::Tag::kObject:
        if (const auto* s = v.as<value::String>()) {
          out[i] = base::FmtArg::String(s->view());
          continue;
        }
        break;
    }
    // The texts are filled in place and never move, so the borrowed views stay valid.
    v.InspectTo(texts[i]);
    out[i] = base::FmtArg::String(texts[i]);
  }
  return base::Sprintf(format, std::span<const base::FmtArg>(out, args.size()));
}

}  // namespace morvith::stdlib::modules::fmt
