/*
 * Stores shell entries in a file and steps through entries in memory. The two halves do not call
 * each other: LoadHistory returns stored lines, which need UnescapeHistoryEntry before they go
 * into a RecallList, while AppendHistory takes plain text and escapes it itself.
 */
#include "console/history.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/file.h"
#include "base/path.h"
#include "base/unicode.h"
#include "stdlib/modules/os/environment.h"
#include "stdlib/modules/os/file_system.h"

namespace morvith::console {

std::string HistoryPath() {
  std::string home = stdlib::modules::os::GetEnv("HOME");
  if (home.empty()) return "";
  return base::JoinPath({home, ".morvith_history"});
}

std::vector<std::string> LoadHistory(const std::string& path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  auto text = base::ReadFile(path);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // A carriage return is dropped only before a line feed; an unterminated last line keeps its
    // own.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!base::TrimSpace(line).empty()) out.emplace_back(line);
  }
  return out;
}

void AppendHistory(const std::string& path, std::string_view entry) {
  if (path.empty()) return;
  // The mode 0600 applies only when the file is created; an existing file keeps its permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = EscapeHistoryEntry(entry);
  // This is the only raw line feed written, since those inside the entry are escaped.
  line.push_back('\n');
  (void)stdlib::modules::os::WriteAll(fd, line);
  ::close(fd);
}

std::string EscapeHistoryEntry(std::string_view entry) {
  std::string out;
  out.reserve(entry.size());
  for (char c : entry) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string UnescapeHistoryEntry(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    char c = stored[i];
    if (c == '\\' && i + 1 < stored.size()) {
      char n = stored[i + 1];
      if (n == 'n' || n == '\\') {
        out.push_back(n == 'n' ? '\n' : '\\');
        // Skipping the second character keeps pairs apart: two backslashes followed by n give one
        // backslash and the letter n, not a line feed.
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

void RecallList::Add(std::string entry) {
  entries_.push_back(std::move(entry));
  index_ = entries_.size();
}

std::string RecallList::Recall(int step, const std::string& current) {
  if (entries_.empty()) return current;
  // The sum is signed because stepping back from 0 would wrap around in size_t. With three
  // entries, position 3 and step -1 give entry 2, the newest.
  int64_t i = static_cast<int64_t>(index_) + step;
  if (i < 0) i = 0;
  if (i > static_cast<int64_t>(entries_.size())) i = static_cast<int64_t>(entries_.size());
  index_ = static_cast<size_t>(i);
  return index_ == entries_.size() ? std::string() : entries_[index_];
}

std::string RecallList::Search(std::string_view term) {
  if (term.empty()) return "";
  std::string want = base::ToLower(term);
  // The search starts at the newest entry whatever the current position, so repeating a term finds
  // the same entry again.
  for (size_t i = entries_.size(); i-- > 0;) {
    if (base::ToLower(entries_[i]).find(want) != std::string::npos) {
      index_ = i;
      return entries_[i];
    }
  }
  return "";
}

}  // namespace morvith::console
