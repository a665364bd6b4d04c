#include "formats/smb_conf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "base/file.hpp"
#include "base/text.hpp"

namespace tarnwick {

const Error kLineTooLong("line longer than 65535 bytes");

void LineText::own(std::string_view text) {
  if (text.empty()) {
    setData(nullptr);
    size_ = 0;
    return;
  }
  char* p = new char[text.size()];
  std::memcpy(p, text.data(), text.size());
  setData(p);
  size_ = static_cast<std::uint32_t>(text.size()) | kOwned;
}

void LineText::freeOwned() noexcept {
  const char* p = nullptr;
  std::memcpy(&p, data_, sizeof p);
  delete[] p;
}

void LineText::assign(std::string_view text) {
  LineText copy(text);  // copied before the old text goes: text may view it
  *this = std::move(copy);
}

namespace {

// smb.conf files are almost always ASCII; these take the short way then and
// hand anything else to the Unicode helpers, which give the same answers.

inline bool isAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Trims only the front, or only the back, for text whose other end is known
// not to be white space.
inline std::string_view trimFrontFast(std::string_view s) {
  while (!s.empty() && isAsciiSpace(static_cast<unsigned char>(s.front()))) {
    s.remove_prefix(1);
  }
  if (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80) {
    return trimView(s);
  }
  return s;
}

inline std::string_view trimBackFast(std::string_view s) {
  while (!s.empty() && isAsciiSpace(static_cast<unsigned char>(s.back()))) {
    s.remove_suffix(1);
  }
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) {
    return trimView(s);
  }
  return s;
}

inline std::string_view trimFast(std::string_view s) {
  return trimBackFast(trimFrontFast(s));
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string lowerFast(std::string_view s) {
  if (!isAscii(s)) {
    return toLower(s);
  }
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), asciiLower);
  return out;
}

// Looking a share up compares its name with every section's, so the common
// case stops at the first ASCII letters that differ; Unicode folding is asked
// only once a byte that is not ASCII comes (two ASCII letters that differ
// fold to different letters, and the bytes before them were the same).
//
// The last bytes are looked at first: names of a large file often differ only
// at their end (share0041, share0042). When both are ASCII they are each
// name's last character, and folding maps an ASCII letter only to itself in
// the other case, so two that differ end the comparison at once.
bool sameName(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty()) {
    const auto x = static_cast<unsigned char>(a.back());
    const auto y = static_cast<unsigned char>(b.back());
    if (((x | y) & 0x80U) == 0 && asciiLower(a.back()) != asciiLower(b.back())) {
      return false;
    }
  }
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (((x | y) & 0x80U) != 0) {
      return equalFold(a, b);
    }
    if (asciiLower(a[i]) != asciiLower(b[i])) {
      return false;
    }
  }
  if (a.size() == b.size()) {
    return true;
  }
  return isAscii(a.substr(common)) && isAscii(b.substr(common)) ? false : equalFold(a, b);
}

// The canonical form of a key given by a caller: trimmed, then lower-cased.
std::string canonicalKey(std::string_view key) {
  return lowerFast(trimFast(key));
}

// The high bit of each byte of word that is zero. Bits above the first zero
// byte may be set wrongly by the borrow, so only the lowest set bit is exact.
constexpr std::uint64_t zeroBytes(std::uint64_t word) {
  return (word - kEveryByteOne) & ~word & kEveryByteHigh;
}

// The high bit of each byte of word that is an ASCII capital or not ASCII.
constexpr std::uint64_t upperOrHighBytes(std::uint64_t word) {
  const std::uint64_t ascii = word & ~kEveryByteHigh;
  const std::uint64_t atLeastA = ascii + kEveryByteOne * (0x80 - 'A');
  const std::uint64_t aboveZ = ascii + kEveryByteOne * (0x80 - 'Z' - 1);
  return (word | (atLeastA & ~aboveZ)) & kEveryByteHigh;
}

// True when the section's last line is blank, so that it already separates
// the section from the next one.
bool isBlankLine(const Line& line) {
  return !line.isKV && trimFast(line.raw).empty();
}

bool endsBlank(const Section& s) {
  return !s.lines.empty() && isBlankLine(s.lines.back());
}

// No blank line between this section and the next.
constexpr std::size_t kNoSeparator = static_cast<std::size_t>(-1);

template <typename Sections>
auto findByName(Sections& sections, std::string_view name) {
  return std::find_if(sections.begin(), sections.end(),
                      [name](const std::shared_ptr<Section>& s) { return sameName(s->name, name); });
}

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The file contents a parse keeps, and the keys that had to be lower-cased:
// a file spells a key in a handful of ways, each stored once.
struct ParsedText {
  std::shared_ptr<const std::string> owner;
  std::string_view text;
  std::unordered_set<std::string, TransparentHash, std::equal_to<>> keys;
};

// Samba reads a line that starts with "[" as a section header up to the first
// "]", and skips whatever follows on that line as a comment ("[docs] ; old").
inline std::optional<std::string_view> headerName(std::string_view trimmed) {
  if (trimmed.empty() || trimmed.front() != '[') {
    return std::nullopt;
  }
  const std::size_t close = trimmed.find(']', 1);
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  return trimmed.substr(1, close - 1);
}

// The header as the file has it, trimmed, when it still names the section as
// read: its comment stays. Empty for a new or renamed section.
inline std::string_view keptHeader(std::string_view header, std::string_view rawName, std::string_view name) {
  const std::string_view trimmed = trimFast(header);
  const std::optional<std::string_view> inner = headerName(trimmed);
  if (inner && *inner == rawName && trimFast(rawName) == name) {
    return trimmed;
  }
  return {};
}

}  // namespace

// Parses one file's contents into a Document whose lines view them.
class ConfigParser {
 public:
  explicit ConfigParser(std::shared_ptr<const std::string> contents)
      : parsed_(std::make_shared<ParsedText>()) {
    parsed_->text = *contents;
    parsed_->owner = std::move(contents);
  }

  Result<Document> parse() {
    const std::string_view contents = parsed_->text;
    // Room for a section per 256 bytes, more than most files have: growing
    // the list step by step asks the heap for ever larger blocks, and glibc
    // sorts every small freed block before it hands out a large one.
    doc_.sections.reserve(contents.size() / 256 + 1);
    std::size_t pos = 0;
    std::size_t number = 0;
    while (pos < contents.size()) {
      const char* start = contents.data() + pos;
      const void* nl = std::memchr(start, '\n', contents.size() - pos);
      std::size_t len = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - start)
                                      : contents.size() - pos;
      pos += len + 1;
      ++number;
      if (len > kMaxConfigLine) {
        return fail(Error::wrap(fmt::format("line {}", number), kLineTooLong));
      }
      std::string_view raw(start, len);
      // Every carriage return at the line end goes, not only the last one: a
      // line kept with one would lose it on the next read, and the file would
      // not read back as it was written.
      while (!raw.empty() && raw.back() == '\r') {
        raw.remove_suffix(1);
      }
      std::string_view trimmed = trimFast(raw);
      if (const std::optional<std::string_view> inner = headerName(trimmed)) {
        finishSection();
        auto section = std::make_shared<Section>();
        section->rawName.assign(*inner);
        section->name.assign(trimFast(section->rawName));
        section->text_ = parsed_;
        section->header_ = raw;
        current_ = section.get();
        doc_.sections.push_back(std::move(section));
      } else if (current_ != nullptr) {
        classify(pending_.emplace_back(), raw, trimmed);
      } else {
        doc_.preamble.emplace_back(raw);
      }
    }
    finishSection();
    return std::move(doc_);
  }

  // Fills line (a fresh one) from a line as read and its trimmed text: a
  // setting, or a blank, comment or other line kept only as Raw. The fields
  // view raw and trimmed, or the table of lowered keys. Inlined into the loop
  // over the lines: the call itself took about 7% of a parse.
  [[gnu::always_inline]] void classify(Line& line, std::string_view raw, std::string_view trimmed) {
    line.raw = LineText(LineText::Borrow{}, raw);
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') {
      return;
    }
    // One pass finds the "=" and whether the text before it is lower-case
    // ASCII already, as keys nearly always are: then the key views the line.
    const char* const begin = trimmed.data();
    const char* const end = begin + trimmed.size();
    const char* p = begin;
    bool asWritten = true;
    // Eight bytes at a time while they last, then byte by byte.
    bool found = false;
    while (end - p >= 8) {
      const std::uint64_t word = loadWord(p);
      const std::uint64_t eqMask = zeroBytes(word ^ (kEveryByteOne * '='));
      if (eqMask != 0) {
        const auto before = static_cast<unsigned>(std::countr_zero(eqMask)) / 8;
        const std::uint64_t keep = before == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * before);
        asWritten &= (upperOrHighBytes(word) & keep) == 0;
        p += before;
        found = true;
        break;
      }
      asWritten &= upperOrHighBytes(word) == 0;
      p += 8;
    }
    for (; !found && p != end; ++p) {
      if (*p == '=') {
        found = true;
        break;
      }
      const auto c = static_cast<unsigned char>(*p);
      asWritten &= static_cast<unsigned char>(c - 'A') >= 26 && c < 0x80;
    }
    if (!found) {
      return;
    }
    const auto eq = static_cast<std::size_t>(p - begin);
    // Lower-case first, then trim: the key is what stands before the first "=".
    // The line is trimmed already, so the key needs only its back trimmed and
    // the value only its front.
    std::string_view written = trimmed.substr(0, eq);
    line.key = LineText(LineText::Borrow{}, asWritten ? trimBackFast(written) : loweredKey(written));
    line.value = LineText(LineText::Borrow{}, trimFrontFast(trimmed.substr(eq + 1)));
    line.isKV = true;
  }

 private:
  // The lower-cased, trimmed form of a key as written, kept once in the
  // parse's table.
  std::string_view loweredKey(std::string_view written) {
    // A file spells its keys the same way in section after section, so the
    // last spellings seen are looked at before anything is lower-cased.
    for (const auto& [spelling, key] : recentKeys_) {
      if (spelling == written) {
        return key;
      }
    }
    std::string lowered = lowerFast(written);
    std::string_view key = trimFast(lowered);
    auto it = parsed_->keys.find(key);
    if (it == parsed_->keys.end()) {
      it = parsed_->keys.emplace(key).first;
    }
    recentKeys_[nextRecentKey_] = {written, *it};
    nextRecentKey_ = (nextRecentKey_ + 1) % recentKeys_.size();
    return *it;
  }

  // Hands the lines gathered for the current section to it. The buffer is
  // reserved for as many lines as the section before had, since the sections
  // of a large file tend to look alike: when the guess was right the buffer
  // itself becomes the section's, and only otherwise are the lines moved into
  // a vector of exactly their number.
  void finishSection() {
    const std::size_t count = pending_.size();
    if (current_ != nullptr && pending_.capacity() == count) {
      current_->lines = std::move(pending_);
    } else if (current_ != nullptr) {
      current_->lines.assign(std::make_move_iterator(pending_.begin()),
                             std::make_move_iterator(pending_.end()));
    }
    std::vector<Line> next;
    next.reserve(count);
    pending_ = std::move(next);
  }

  std::shared_ptr<ParsedText> parsed_;
  Document doc_;
  Section* current_ = nullptr;
  std::vector<Line> pending_;
  // Key spellings as written, with their lowered form; both view text the
  // parse keeps.
  std::array<std::pair<std::string_view, std::string_view>, 8> recentKeys_{};
  std::size_t nextRecentKey_ = 0;
};

Line parseLine(std::string_view raw) {
  // A line standing alone owns its text: classify views raw and the parser's
  // keys, and the copy returned owns what they held.
  ConfigParser parser{std::make_shared<const std::string>()};
  Line viewed;
  parser.classify(viewed, raw, trimFast(raw));
  return Line(viewed);
}

Result<Document> parseConfig(std::string_view contents) {
  return ConfigParser(std::make_shared<const std::string>(contents)).parse();
}

Result<Document> parseConfig(std::shared_ptr<const std::string> contents) {
  return ConfigParser(std::move(contents)).parse();
}

Result<Document> parseConfigFile(const std::string& path) {
  auto contents = readRegularFile(path);
  if (!contents) {
    return fail(contents.error());
  }
  // The Document keeps the text as read: no second copy of a large file.
  return ConfigParser(std::make_shared<const std::string>(std::move(*contents))).parse();
}

std::shared_ptr<Section> Document::findSection(std::string_view name) const {
  auto it = findByName(sections, name);
  return it == sections.end() ? nullptr : *it;
}

std::size_t Document::sectionCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(sections.begin(), sections.end(),
                                                [name](const auto& s) { return sameName(s->name, name); }));
}

std::vector<std::shared_ptr<Section>> Document::shareSections() const {
  std::vector<std::shared_ptr<Section>> shares;
  for (const auto& s : sections) {
    if (!sameName(s->name, "global")) {
      shares.push_back(s);
    }
  }
  return shares;
}

std::size_t Document::shareCount() const {
  return static_cast<std::size_t>(std::count_if(sections.begin(), sections.end(),
                                                [](const auto& s) { return !sameName(s->name, "global"); }));
}

namespace {

// A comment to Samba: a line whose first character after blanks is # or ;.
bool isCommentLine(const Line& line) {
  if (line.isKV) {
    return false;
  }
  const std::string_view text = trimFast(line.raw);
  return !text.empty() && (text.front() == '#' || text.front() == ';');
}

// How many comment lines end the section, with no blank line after them.
std::size_t commentsAtEnd(const Section& s) {
  std::size_t n = 0;
  while (n < s.lines.size() && isCommentLine(s.lines[s.lines.size() - 1 - n])) {
    ++n;
  }
  return n;
}

}  // namespace

// The comments that end a section stand right above the next one's header
// when that header was read just after them (or when comments of a share
// deleted before already stand there).
bool Document::commentsAbove(const Section& next) {
  return !next.header_.empty() || !next.leading.empty();
}

bool Document::deleteSection(std::string_view name) {
  return takeSection(name).has_value();
}

std::optional<Section> Document::takeSection(std::string_view name) {
  auto it = findByName(sections, name);
  if (it == sections.end()) {
    return std::nullopt;
  }
  Section taken = **it;
  it = sections.erase(it);
  if (it != sections.end() && commentsAbove(**it)) {
    const std::size_t kept = taken.lines.size() - commentsAtEnd(taken);
    if (kept < taken.lines.size()) {
      // A copy: the section may be shared with another document (the one a
      // session started from), which must not change.
      auto next = std::make_shared<Section>(**it);
      next->leading.insert(next->leading.begin(), taken.lines.begin() + static_cast<std::ptrdiff_t>(kept),
                           taken.lines.end());
      *it = std::move(next);
      taken.lines.resize(kept);
    }
  }
  return taken;
}

void Document::upsertSection(Section section) {
  upsertSection(std::make_shared<Section>(std::move(section)));
}

void Document::upsertSection(std::shared_ptr<Section> section) {
  auto it = findByName(sections, section->name);
  if (it == sections.end()) {
    sections.push_back(std::move(section));
  } else {
    *it = std::move(section);
  }
}

namespace {

// Appends text at out and moves past it; serialize sizes the result first.
// Most fields are a few bytes long, so those are copied in two overlapping
// fixed-size moves rather than by a call to memcpy.
inline char* put(char* out, std::string_view text) {
  const char* src = text.data();
  const std::size_t n = text.size();
  if (n >= 8 && n <= 16) {
    std::memcpy(out, src, 8);
    std::memcpy(out + n - 8, src + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(out, src, 4);
    std::memcpy(out + n - 4, src + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = src[i];
    }
  } else {
    std::memcpy(out, src, n);
  }
  return out + n;
}

}  // namespace

std::string Document::serialize() const {
  // One empty line after the preamble and between sections, unless the block
  // before already ends with a blank line: a file read and written again keeps
  // its spacing instead of growing by a line per section on every save.
  const bool preambleSeparator = !preamble.empty() && !sections.empty() && !trimFast(preamble.back()).empty();
  // Sized for the file the sections were read from, when they were, and grown
  // if need be: each section is measured just before it is written, so a
  // large file's lines are read from memory once, not once to size the
  // result and again to write it.
  std::string out;
  std::size_t guess = 0;
  for (const auto& s : sections) {
    if (s->text_ != nullptr) {
      guess = static_cast<const ParsedText*>(s->text_.get())->text.size();
      break;
    }
  }
  out.reserve(guess + guess / 8);
  const auto write = [&out](std::size_t bytes, const auto& fill) {
    const std::size_t used = out.size();
    if (out.capacity() - used < bytes) {
      out.reserve(std::max(out.capacity() * 2, used + bytes));
    }
    out.resize_and_overwrite(used + bytes, [&](char* begin, std::size_t) {
      return static_cast<std::size_t>(fill(begin + used) - begin);
    });
  };

  std::size_t size = preambleSeparator ? 1 : 0;
  for (const auto& line : preamble) {
    size += line.size() + 1;
  }
  write(size, [&](char* p) {
    for (const auto& line : preamble) {
      p = put(p, line);
      *p++ = '\n';
    }
    if (preambleSeparator) {
      *p++ = '\n';
    }
    return p;
  });
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = *sections[i];
    // The blank line between sections goes above the comments that stand
    // right above the next header, which are that section's: none when a
    // blank line or the header stands there already.
    const std::size_t above =
        i + 1 < sections.size() && commentsAbove(*sections[i + 1]) ? commentsAtEnd(s) : 0;
    const std::size_t count = s.lines.size();
    std::size_t separator = kNoSeparator;
    if (i + 1 < sections.size() && above == 0 && !endsBlank(s)) {
      separator = count;
    } else if (above > 0 && above < count && !isBlankLine(s.lines[count - above - 1])) {
      separator = count - above;
    }
    const std::string_view kept = keptHeader(s.header_, s.rawName, s.name);
    size = std::max({s.rawName.size(), s.name.size(), kept.size()}) + 4 + (separator != kNoSeparator ? 1 : 0);
    for (const auto& l : s.leading) {
      size += l.raw.size() + 1;
    }
    for (const auto& l : s.lines) {
      size += (l.isKV ? l.key.size() + l.value.size() + 7 : l.raw.size()) + 1;
    }
    write(size, [&](char* p) {
      for (const auto& l : s.leading) {
        p = put(p, l.raw);
        *p++ = '\n';
      }
      if (!kept.empty()) {
        p = put(p, kept);
        *p++ = '\n';
      } else {
        *p++ = '[';
        p = put(p, trimFast(s.rawName) == s.name ? std::string_view(s.rawName) : std::string_view(s.name));
        p = put(p, "]\n");
      }
      for (std::size_t n = 0; n < count; ++n) {
        if (n == separator) {
          *p++ = '\n';
        }
        const Line& l = s.lines[n];
        if (l.isKV) {
          p = put(p, l.disabled ? "# " : "    ");
          p = put(p, l.key);
          p = put(p, " = ");
          p = put(p, l.value);
        } else {
          p = put(p, l.raw);
        }
        *p++ = '\n';
      }
      if (separator == count) {
        *p++ = '\n';
      }
      return p;
    });
  }
  return out;
}

namespace {

// The leading white space of a line as read.
std::string_view indentOf(std::string_view raw) {
  std::size_t n = 0;
  while (n < raw.size() && (raw[n] == ' ' || raw[n] == '\t')) {
    ++n;
  }
  return raw.substr(0, n);
}

// True when a line still says what it said when it was read: its raw text
// classifies to the same setting (or is no setting at all).
bool readsAsWritten(const Line& line) {
  if (line.raw.empty()) {
    return !line.isKV;
  }
  if (line.disabled) {
    return false;
  }
  if (!line.isKV) {
    return true;
  }
  // As parsed, key and value view the raw text itself: nothing to re-read.
  const auto inside = [&](const LineText& part) {
    return part.data() >= line.raw.data() && part.data() + part.size() <= line.raw.data() + line.raw.size();
  };
  if (inside(line.key) && inside(line.value)) {
    return true;
  }
  Line again = parseLine(line.raw);
  return again.isKV && again.key == line.key && again.value == line.value;
}

}  // namespace

std::string Document::serializeKeeping(std::string_view original) const {
  const std::size_t firstBreak = original.find('\n');
  const std::string_view eol =
      firstBreak != std::string_view::npos && firstBreak > 0 && original[firstBreak - 1] == '\r' ? "\r\n"
                                                                                                 : "\n";
  std::string out;
  out.reserve(original.size() + 256);
  const auto line = [&](std::string_view text) {
    out.append(text);
    out.append(eol);
  };
  const auto endsBlankLine = [&] {
    const std::size_t e = eol.size();
    return out.size() >= 2 * e &&
           std::string_view(out).substr(out.size() - 2 * e) == std::string(eol) + std::string(eol);
  };
  for (const auto& p : preamble) {
    line(p);
  }
  for (const auto& sp : sections) {
    const Section& s = *sp;
    const bool fromFile = !s.header_.empty();
    if (!fromFile && !out.empty() && !endsBlankLine()) {
      out.append(eol);
    }
    for (const auto& l : s.leading) {
      line(l.raw);
    }
    if (fromFile && !keptHeader(s.header_, s.rawName, s.name).empty()) {
      line(s.header_);
    } else {
      line("[" + (trimFast(s.rawName) == s.name ? s.rawName : s.name) + "]");
    }
    // New settings take the indentation of the section's first setting.
    std::string_view indent = "    ";
    for (const auto& l : s.lines) {
      if (l.isKV && !l.raw.empty()) {
        indent = indentOf(l.raw);
        break;
      }
    }
    for (const auto& l : s.lines) {
      if (readsAsWritten(l)) {
        line(l.raw);
      } else if (l.disabled) {
        line("# " + l.key + " = " + l.value);
      } else {
        std::string_view own = l.raw.empty() ? indent : indentOf(l.raw);
        line(std::string(own) + l.key + " = " + l.value);
      }
    }
  }
  // A file that did not end with a line break still does not, when its last
  // line is unchanged.
  if (!original.empty() && original.back() != '\n' && out.size() >= eol.size()) {
    const std::size_t lastStart =
        original.rfind('\n') == std::string_view::npos ? 0 : original.rfind('\n') + 1;
    const std::string_view lastLine = original.substr(lastStart);
    std::string_view stripped = lastLine;
    while (!stripped.empty() && stripped.back() == '\r') {
      stripped.remove_suffix(1);
    }
    const std::string_view kept = std::string_view(out).substr(0, out.size() - eol.size());
    if (kept.ends_with(stripped)) {
      const std::string tail(lastLine.substr(stripped.size()));
      out.resize(kept.size());
      out += tail;
    }
  }
  return out;
}

void Section::setValue(std::string_view key, std::string_view value) {
  std::string canonical = canonicalKey(key);
  for (auto& line : lines) {
    if (line.isKV && line.key == canonical) {
      line.value.assign(value);
      line.disabled = false;
      return;
    }
  }
  Line line;
  line.key = LineText(canonical);
  line.value = LineText(value);
  line.isKV = true;
  lines.push_back(std::move(line));
}

void Section::deleteValue(std::string_view key) {
  std::string canonical = canonicalKey(key);
  std::erase_if(lines, [&](const Line& l) { return l.isKV && l.key == canonical; });
}

}  // namespace tarnwick
