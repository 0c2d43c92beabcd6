// Content sniffing after the usual browser algorithm, reduced to the signatures a server meets.
#include "stdlib/modules/http/sniff.h"

#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/name_table.h"

namespace morvith::stdlib::modules::http {
namespace {

// Leading signatures and the types they mean, and file extensions and their types, packed
// (base/name_table.h): as tables of pairs of views they were data the loader rewrote at start.
constexpr std::pair<std::string_view, std::string_view> kSignatureList[] = {
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"ID3", "audio/mpeg"},
    {std::string_view("OggS\x00", 5), "application/ogg"},
    {std::string_view("MThd\x00\x00\x00\x06", 8), "audio/midi"},
    {"\x1A\x45\xDF\xA3", "video/webm"},
    {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
    {"OTTO", "font/otf"},
    {"ttcf", "font/collection"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
    {std::string_view("Rar!\x1A\x07\x01\x00", 8), "application/x-rar-compressed"},
    {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
};
// Both arrays keep the list's order, so one index finds a signature and its type.
// DetectContentType takes the first hit, so a new entry that is a prefix of another must stand
// after the longer one.
constexpr auto kSignatureBytes = base::PackField<kSignatureList, 0>();
constexpr auto kSignatureTypes = base::PackField<kSignatureList, 1>();

constexpr std::pair<std::string_view, std::string_view> kExtensionList[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};
// TypeByExtension compares a lowercased extension with its dot, so an entry written any other way
// is never found. Index i here belongs to index i of kExtensionTypes.
constexpr auto kExtensions = base::PackField<kExtensionList, 0>();
constexpr auto kExtensionTypes = base::PackField<kExtensionList, 1>();

bool whitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// An HTML tag at the start (after white space), case-insensitive, followed by ' ' or '>'.
bool htmlTag(std::string_view data, std::string_view tag) {
  size_t i = 0;
  while (i < data.size() && whitespace(static_cast<unsigned char>(data[i]))) ++i;
  data = data.substr(i);
  // One byte past the tag is required because data[tag.size()] is read below. A body that ends
  // right after "<P" is therefore no match.
  if (data.size() < tag.size() + 1) return false;
  for (size_t j = 0; j < tag.size(); ++j) {
    unsigned char b = static_cast<unsigned char>(data[j]);
    // Only positions where the tag has a letter are uppercased, so tags must be given in upper
    // case; '<', '!', '-' and the 1 of "<H1" are compared as they are.
    if (std::isalpha(static_cast<unsigned char>(tag[j])))
      b = static_cast<unsigned char>(std::toupper(b));
    if (b != static_cast<unsigned char>(tag[j])) return false;
  }
  // The terminator keeps short tags from matching longer ones: for "<BODY>" the tag "<B" sees 'O'
  // here and fails, while "<BODY" sees '>' and matches.
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

bool prefix(std::string_view data, std::string_view sig) { return data.starts_with(sig); }

// "RIFF" + 4 bytes + `form`.
bool riff(std::string_view data, std::string_view form) {
  return data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, form.size()) == form;
}

// Recognises an MP4 file by its leading ftyp box: a four-byte big-endian length, "ftyp", then
// four-byte brands, one of which has to start with "mp4".
bool mp4(std::string_view data) {
  if (data.size() < 12) return false;
  uint32_t box = (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16) |
                 (uint32_t(uint8_t(data[2])) << 8) | uint32_t(uint8_t(data[3]));
  // The whole box has to lie in the data, which the caller has cut to 512 bytes, so the loop stays
  // within the view and a longer box is refused. A length of 0 passes these checks but leaves the
  // loop nothing to visit.
  if (data.size() < box || box % 4 != 0 || data.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the minor version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) pass, as do bytes from 0x80 up, so
// UTF-8 text is not taken for binary.
bool binary(std::string_view data) {
  for (unsigned char c : data)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return true;
  return false;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  for (std::string_view tag :
       {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"})
    if (htmlTag(data, tag)) return "text/html; charset=utf-8";
  {
    size_t i = 0;
    while (i < data.size() && whitespace(static_cast<unsigned char>(data[i]))) ++i;
    if (data.substr(i).starts_with("<?xml")) return "text/xml; charset=utf-8";
  }
  for (size_t i = 0; i < kSignatureBytes.size(); ++i)
    if (prefix(data, kSignatureBytes[i])) return std::string(kSignatureTypes[i]);
  if (riff(data, "WEBPVP")) return "image/webp";
  if (riff(data, "AVI ")) return "video/avi";
  if (riff(data, "WAVE")) return "audio/wave";
  if (data.size() >= 12 && data.starts_with("FORM") && data.substr(8, 4) == "AIFF")
    return "audio/aiff";
  if (mp4(data)) return "video/mp4";
  // The last test before giving up. An empty body gets here too, since no tag or signature fits
  // it, and is reported as plain text.
  if (!binary(data)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string TypeByExtension(std::string_view name) {
  // Cutting at the last slash first keeps a dot in a directory name from counting: "v1.2/README"
  // has no extension.
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  // Just the last extension counts: "site.min.CSS" becomes ".css", while "a.tar.gz" becomes ".gz",
  // which the table lacks, so the result is "" and the file server sniffs the bytes instead.
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < kExtensions.size(); ++i)
    if (kExtensions[i] == ext) return std::string(kExtensionTypes[i]);
  return "";
}

}  // namespace morvith::stdlib::modules::http
