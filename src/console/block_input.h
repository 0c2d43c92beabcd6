// Rules the shell applies to typed input: whether a block is complete, and which lines are
// dropped unread because they hold control characters.
#pragma once

#include <string_view>

namespace morvith::console {

// True while the text is an incomplete block: a bracket still open, a quote still open, or a
// backslash as its last character before trailing white space.
bool NeedsMore(std::string_view text);
// True when the text holds a control character other than tab and line feed (C0, DEL, C1).
bool HasControlCharacter(std::string_view text);

}  // namespace morvith::console
