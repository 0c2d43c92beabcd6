// The shell's history: the file that keeps submitted blocks from one start to the next, and the
// recall list the arrow keys and the reverse search walk through.
//
// The file holds one entry per line. Inside an entry a backslash is written as two backslashes
// and a line feed as backslash-n, so every entry reads back exactly as it was typed. Files
// written before backslashes were doubled read the same way: a backslash followed by anything
// but a backslash or an n stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvith::console {

// ".morvith_history" in the home directory; "" without a home directory.
std::string HistoryPath();
// The entries of the history file in their stored form, blank lines left out; empty when the
// file is missing or unreadable.
std::vector<std::string> LoadHistory(const std::string& path);
// Appends one entry (plain form) to the file, creating it owner-only; failures are silent.
void AppendHistory(const std::string& path, std::string_view entry);

std::string EscapeHistoryEntry(std::string_view entry);
std::string UnescapeHistoryEntry(std::string_view stored);

// Entries in plain form, oldest first, and the recall position; the position equal to the
// number of entries stands for the empty line after the newest one.
class RecallList {
 public:
  // Adds an entry and moves the position past the newest.
  void Add(std::string entry);
  // Moves by `step` (-1 older, +1 newer), held within the list, and returns the entry there;
  // with no entries the current line comes back unchanged.
  std::string Recall(int step, const std::string& current);
  // The newest entry containing `term` regardless of case; the position moves to it. "" when
  // the term is empty or nothing matches (the position then stays).
  std::string Search(std::string_view term);
  size_t Position() const { return index_; }
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  size_t index_ = 0;
};

}  // namespace morvith::console
