/*
 * Text helpers for UTF-8 strings that may hold invalid bytes. Each function walks its input rune
 * by rune with decodeRune and treats an invalid byte as a one-byte unit instead of failing. On
 * that decoding rest trimming on Unicode spaces, case mapping and case-insensitive comparison
 * through utf8proc, terminal cell widths, escaping for display and for quoting, and small path and
 * string helpers. runeWidth keeps a static cache for the single drawing thread.
 */
#include "base/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tarnwick {

DecodedRune decodeMultiByteRune(std::string_view s, std::size_t pos) {
  // Well-formed two- and three-byte sequences (box drawing, accented
  // letters, most scripts) are decoded here; overlong forms, surrogates,
  // four-byte sequences and stray bytes are left to utf8proc.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
  // left is at least 1 only when pos is below s.size(), which the callers here keep, so p[0] is in
  // range.
  const std::size_t left = s.size() - pos;
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 in two bytes. Lead bytes C0 and C1 could only
  // start overlong forms, hence the range starts at C2.
  if (p[0] >= 0xC2 && p[0] <= 0xDF && left >= 2 && continuation(p[1])) {
    return {static_cast<char32_t>(((p[0] & 0x1FU) << 6) | (p[1] & 0x3FU)), 2, true};
  }
  if (p[0] >= 0xE0 && p[0] <= 0xEF && left >= 3 && continuation(p[1]) && continuation(p[2])) {
    const auto rune = static_cast<char32_t>(((p[0] & 0x0FU) << 12) | ((p[1] & 0x3FU) << 6) | (p[2] & 0x3FU));
    // Values below 0x800 are overlong three-byte forms and D800 to DFFF are surrogates; both fall
    // through to utf8proc.
    if (rune >= 0x800 && (rune < 0xD800 || rune > 0xDFFF)) {
      return {rune, 3, true};
    }
  }
  utf8proc_int32_t rune = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &rune);
  // On any error only one byte is consumed, so scanning resumes at the next byte and each bad byte
  // yields its own replacement.
  if (n <= 0) {
    return {U'\uFFFD', 1, false};
  }
  return {static_cast<char32_t>(rune), static_cast<std::size_t>(n), true};
}

// At most four bytes are written; for a value beyond the Unicode range utf8proc returns 0 and
// nothing is appended.
void appendRune(std::string& out, char32_t rune) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(rune), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Covers ASCII whitespace, NEL, no-break space, ogham space, the line and paragraph separators and
// the other space separators; zero-width space U+200B is not included.
bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return r >= U'\u2000' && r <= U'\u200A';
  }
}

// An invalid byte stops the leading trim and counts as content at the end.
std::string_view trimView(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto d = decodeRune(s, start);
    if (!d.valid || !isUnicodeSpace(d.rune)) {
      break;
    }
    start += d.length;
  }
  // Walk forward to find the end of the last non-space rune; backward
  // decoding of UTF-8 is error-prone with invalid bytes.
  std::size_t end = start;
  // end moves only past runes that are not spaces, so for " a  " it stops right after "a" and the
  // trailing spaces are dropped.
  std::size_t pos = start;
  while (pos < s.size()) {
    auto d = decodeRune(s, pos);
    pos += d.length;
    if (!d.valid || !isUnicodeSpace(d.rune)) {
      end = pos;
    }
  }
  return s.substr(start, end - start);
}

std::string trim(std::string_view s) {
  return std::string(trimView(s));
}

std::size_t countLineFeeds(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t nl = s.find('\n'); nl != std::string_view::npos; nl = s.find('\n', nl + 1)) {
    ++count;
  }
  return count;
}

bool isBlank(std::string_view s) {
  return trimView(s).empty();
}

namespace {

template <typename Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  // Invalid bytes are copied through unchanged. An ASCII result is pushed as one byte, which is
  // correct because both maps used here keep ASCII within ASCII.
  for (std::size_t pos = 0; pos < s.size();) {
    auto d = decodeRune(s, pos);
    if (!d.valid) {
      out.push_back(s[pos]);
    } else if (d.rune < 0x80) {
      out.push_back(static_cast<char>(map(d.rune)));
    } else {
      appendRune(out, map(d.rune));
    }
    pos += d.length;
  }
  return out;
}

char32_t lowerRune(char32_t r) {
  if (r < 0x80) {
    return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  }
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t upperRune(char32_t r) {
  if (r < 0x80) {
    return (r >= 'a' && r <= 'z') ? r - 32 : r;
  }
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

// Simple case folding: runes in the same folding orbit map to one rune.
// Upper then lower joins orbits such as k, K and the Kelvin sign, or s and long s.
char32_t foldRune(char32_t r) {
  return lowerRune(upperRune(r));
}

}  // namespace

std::string toLower(std::string_view s) {
  return mapRunes(s, lowerRune);
}
std::string toUpper(std::string_view s) {
  return mapRunes(s, upperRune);
}

// Runes are compared one to one, so folds that change the rune count never match: "Straße" differs
// from "STRASSE", while "k" matches the Kelvin sign through foldRune.
bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    auto da = decodeRune(a, i);
    auto db = decodeRune(b, j);
    if (!da.valid || !db.valid) {
      // Invalid bytes only match the same byte.
      if (da.valid != db.valid || a[i] != b[j]) {
        return false;
      }
    } else if (da.rune != db.rune && foldRune(da.rune) != foldRune(db.rune)) {
      return false;
    }
    i += da.length;
    j += db.length;
  }
  // Both sides must end together, so a mere prefix is not equal.
  return i == a.size() && j == b.size();
}

namespace {

// Dashes, quotes, bullets and the ellipsis (U+2010 to U+2027): visible
// punctuation of one cell. Screens use them from the first frame on (the
// footer's bullets), where the first lookup in utf8proc's tables would map a
// few of its pages, each lookup touching three tables far apart.
bool isCommonPunctuation(char32_t rune) {
  return rune >= 0x2010 && rune <= 0x2027;
}

}  // namespace

// Controls and DEL take no cell and printable ASCII takes one; everything else comes from
// utf8proc, with a negative width counted as 0.
int runeWidth(char32_t rune) {
  if (rune < 0x20 || rune == 0x7F) {
    return 0;
  }
  if (rune < 0x7F) {
    return 1;
  }
  if (isCommonPunctuation(rune)) {
    return 1;
  }
  // A screen repeats a few runes (borders, arrows, marks) many times, so
  // the last widths looked up are kept, one per slot of a small table. The
  // program draws from one thread only.
  struct Remembered {
    char32_t rune = 0;
    int width = 0;
  };
  static std::array<Remembered, 64> remembered{};
  // The slot is the rune modulo 64, so two runes 64 apart evict each other. The initial slot rune
  // 0 never gives a false hit, because runes below 0x20 have already returned.
  Remembered& slot = remembered[rune % remembered.size()];
  if (slot.rune != rune) {
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(rune));
    slot = {rune, w < 0 ? 0 : w};
  }
  return slot.width;
}

int displayWidth(std::string_view s) {
  int width = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    auto d = decodeRune(s, pos);
    // An invalid byte counts as one cell, the width of the replacement that visibleText shows in
    // its place.
    width += d.valid ? runeWidth(d.rune) : 1;
    pos += d.length;
  }
  return width;
}

// A value made only of spaces counts as blank, so "  " yields the fallback; a non-blank value is
// returned untrimmed.
std::string defaultString(std::string_view value, std::string_view fallback) {
  return std::string(isBlank(value) ? fallback : value);
}

namespace {

// Letters, marks, numbers, punctuation, symbols and the plain space print as they are; other
// separators, controls, format, private-use and unassigned runes are escaped.
bool isPrintableRune(char32_t r) {
  if (r == U' ') {
    return true;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Writes exactly digits lower-case hex digits, most significant first and zero-padded: 0x7 with 2
// digits gives "07".
void appendHex(std::string& out, unsigned long value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < s.size();) {
    auto d = decodeRune(s, pos);
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[pos]), 2);
      pos += 1;
      continue;
    }
    pos += d.length;
    char32_t r = d.rune;
    // The named escapes come before the printability check, so a quote or a backslash is escaped
    // even though it prints.
    switch (r) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\a':
        out += "\\a";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (isPrintableRune(r)) {
      appendRune(out, r);
    } else if (r < 0x80) {
      out += "\\x";
      appendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out += "\\U";
      appendHex(out, r, 8);
    }
  }
  out += '"';
  return out;
}

// Normalises the path as text without touching the file system. Empty and "." elements vanish and
// ".." removes the element before it. On a rooted path a leading ".." is dropped, because it
// cannot go above "/"; on a relative path it is kept. Examples: "a/../../b/./c/" gives "../b/c",
// "/../x" gives "/x" and "" gives ".".
std::string cleanPath(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // The loop runs while pos <= size so that the element after the last slash is seen; a trailing
  // slash yields an empty element, which is skipped.
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) {
      next = path.size();
    }
    std::string_view elem = path.substr(pos, next - pos);
    pos = next + 1;
    if (elem.empty() || elem == ".") {
      continue;
    }
    if (elem == "..") {
      // A ".." that follows a kept ".." stacks onto it instead of cancelling it.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += '/';
    }
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// An empty list gives an empty string and a single part gets no separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += sep;
    }
    out += parts[i];
  }
  return out;
}

namespace {

bool isInvisibleFormat(char32_t rune) {
  // This exemption only saves a utf8proc lookup, since none of the runes U+2010 to U+2027 is a
  // format character.
  if (isCommonPunctuation(rune)) {
    return false;
  }
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(rune));
  return category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

// Each rune that would hide, move or reshape terminal output becomes one visible cell. A tab
// becomes a space, C0 controls become U+2400 plus their code (line feed 0x0A gives U+240A), DEL
// becomes U+2421, and C1 controls, invalid bytes and format or separator runes become U+FFFD.
// Every other rune is copied as its original bytes.
std::string visibleText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    auto d = decodeRune(s, pos);
    if (!d.valid) {
      out += "\uFFFD";
    } else if (d.rune == U'\t') {
      out += ' ';
    } else if (d.rune < 0x20) {
      appendRune(out, U'\u2400' + d.rune);
    } else if (d.rune == 0x7F) {
      out += "\u2421";
    } else if (d.rune >= 0x80 && d.rune < 0xA0) {
      out += "\uFFFD";
    } else if (d.rune >= 0xA0 && isInvisibleFormat(d.rune)) {
      // Bidi controls, zero-width characters and line separators reorder or
      // hide what is shown and take no cell: one visible cell instead.
      out += "\uFFFD";
    } else {
      out.append(s.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

// There is always at least one piece, and a trailing line feed adds a final empty piece: "a\nb\n"
// yields "a", "b", "". The pieces view into text, and a carriage return stays inside its piece.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

// Works on the text only: "/usr/lib" gives "/usr", "/x" gives "/" and "name" gives "."; a trailing
// slash is not stripped, so "a/b/" gives "a/b".
std::string dirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

// Takes what follows the last slash: "a/b/" gives an empty string and "name" gives itself.
std::string baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Levenshtein distance over bytes with one rolling row. row[j] holds the distance between the
// first i bytes of a and the first j bytes of b, and diagonal keeps the previous row's row[j-1].
// Example: "kitten" to "sitting" gives 3. A multi-byte rune counts once per byte.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace tarnwick
