#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// The longest line parseConfig accepts, in bytes, counting carriage returns
// at its end but not its line feed.
inline constexpr std::size_t kMaxConfigLine = 65535;

// The error parseConfig returns, as the cause, for a line longer than kMaxConfigLine.
extern const Error kLineTooLong;

// The text of one field of a Line. A parsed line views the file contents its
// Section keeps alive, so a file of many lines costs no string per line; text
// set in code, and every copy, is the field's own. A copy owning its text keeps
// a Line taken out of its Section valid after the Section is gone; a move keeps
// a view a view, so a moved-out Line is valid only as long as its Section.
class LineText {
 public:
  // Marks the constructor that views text instead of copying it.
  struct Borrow {};

  LineText() = default;
  LineText(const char* text) : LineText(std::string_view(text)) {}         // NOLINT: reads like a string
  LineText(const std::string& text) : LineText(std::string_view(text)) {}  // NOLINT
  LineText(std::string_view text) { own(text); }                           // NOLINT
  LineText(Borrow, std::string_view text) noexcept : size_(static_cast<std::uint32_t>(text.size())) {
    setData(text.data());
  }
  LineText(const LineText& other) { own(other.view()); }
  LineText(LineText&& other) noexcept : size_(other.size_) {
    std::memcpy(data_, other.data_, sizeof data_);
    other.size_ = 0;
  }
  LineText& operator=(const LineText& other) {
    assign(other.view());
    return *this;
  }
  LineText& operator=(LineText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(data_, other.data_, sizeof data_);
      size_ = other.size_;
      other.size_ = 0;
    }
    return *this;
  }
  ~LineText() {
    if ((size_ & kOwned) != 0) {
      freeOwned();
    }
  }

  // Replaces the text with an own copy of text (which may view this one).
  void assign(std::string_view text);

  [[nodiscard]] const char* data() const noexcept {
    const char* p = nullptr;
    std::memcpy(&p, data_, sizeof p);
    return size() == 0 ? "" : p;
  }
  [[nodiscard]] std::size_t size() const noexcept { return size_ & ~kOwned; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  [[nodiscard]] std::string_view view() const noexcept { return {data(), size()}; }
  [[nodiscard]] std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads like a string
  operator std::string() const { return str(); }                 // NOLINT

  friend bool operator==(const LineText& a, const LineText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const LineText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const LineText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const LineText& a, const char* b) noexcept { return a.view() == b; }
  friend std::string operator+(std::string_view a, const LineText& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(const LineText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(const char* a, const LineText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const LineText& a, const char* b) { return a.str().append(b); }
  friend std::string operator+(const std::string& a, const LineText& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(const LineText& a, const std::string& b) { return a.str().append(b); }
  // For test output; defined here so that only code that prints one needs streams.
  friend std::ostream& operator<<(std::ostream& out, const LineText& text) { return out << text.view(); }

 private:
  static constexpr std::uint32_t kOwned = 0x80000000U;

  void own(std::string_view text);
  // Frees owned text; the check stays inline because a large file's lines are
  // nearly all views, destroyed by the hundred thousand.
  void release() noexcept {
    if ((size_ & kOwned) != 0) {
      freeOwned();
    }
    size_ = 0;
  }
  void freeOwned() noexcept;
  void setData(const char* p) noexcept { std::memcpy(data_, &p, sizeof p); }

  // The pointer is kept as bytes so that the record packs to 12 bytes and a
  // Line to 40: a large file holds hundreds of thousands of them.
  alignas(4) unsigned char data_[sizeof(const char*)]{};
  std::uint32_t size_ = 0;  // the high bit marks text this object owns
};

// One line of a section. Settings carry their key (lower-cased, trimmed) and
// value (trimmed); every other line is kept only as Raw.
struct Line {
  LineText raw;    // as read, without its line break; empty for a line made by setValue
  LineText key;    // settings only
  LineText value;  // settings only
  bool isKV = false;
  bool disabled = false;  // a setting written in commented-out form; never set by parsing

  friend bool operator==(const Line&, const Line&) = default;
};

class ConfigParser;

// One block of the file: a header line such as [global] and the lines after it.
struct Section {
  Section() = default;
  explicit Section(std::string sectionName, std::vector<Line> sectionLines = {})
      : name(std::move(sectionName)), lines(std::move(sectionLines)) {}

  std::string name;  // between the brackets, trimmed; case as in the file
  std::vector<Line> lines;
  // The text between the brackets as read, white space included; empty for a
  // section made in code. Samba keeps that white space in a share's name
  // ("[ docs ]" is the share " docs "), so the header is written back with it
  // for as long as it still trims to Name.
  std::string rawName;
  // Comment lines written just above the header. Reading never fills it (a
  // comment belongs to the section above it when read); deleting the section
  // before this one leaves here the comments that stood right above this
  // header, which are this section's more often than not.
  std::vector<Line> leading;

  // Sets the first setting whose key is key (trimmed, lower-cased), commented-out
  // ones included; appends a new setting at the end when there is none.
  void setValue(std::string_view key, std::string_view value);
  // Removes every setting whose key is key (trimmed, lower-cased).
  void deleteValue(std::string_view key);

 private:
  friend class ConfigParser;
  friend struct Document;
  // The parsed file contents the lines view; shared by every section of one
  // parse and by every copy, and freed with the last of them.
  std::shared_ptr<const void> text_;
  // The header line as read (without its line break), viewing text_; empty
  // for a section made in code.
  std::string_view header_;
};

// The whole smb.conf. Sections are shared so that a Section a caller holds stays
// valid after the Document has dropped or replaced it.
struct Document {
  std::vector<std::string> preamble;  // lines before the first header, never interpreted
  std::vector<std::shared_ptr<Section>> sections;

  // The first section whose name matches case-insensitively, or nullptr.
  [[nodiscard]] std::shared_ptr<Section> findSection(std::string_view name) const;
  // How many sections have this name, compared as findSection does: Samba
  // reads them as one share.
  [[nodiscard]] std::size_t sectionCount(std::string_view name) const;
  // Every section but global, in file order.
  [[nodiscard]] std::vector<std::shared_ptr<Section>> shareSections() const;
  // How many sections shareSections() would give, without building the list.
  [[nodiscard]] std::size_t shareCount() const;
  // Removes the first section whose name matches; false when there is none.
  // The comment lines it ends with that stand right above the next header,
  // with no blank line between, stay there: a comment above a section
  // usually names it ("# the finance team" over [finance]).
  bool deleteSection(std::string_view name);
  // The same, giving the section back as it left: without those comments.
  std::optional<Section> takeSection(std::string_view name);
  // Replaces the first section with the same name (case-insensitively) in its
  // place, or appends the section at the end.
  void upsertSection(Section section);
  void upsertSection(std::shared_ptr<Section> section);
  // The file contents: untouched lines byte for byte, headers and settings in normal form.
  [[nodiscard]] std::string serialize() const;
  // The file contents with every line that still reads as it was read written
  // back byte for byte (settings, headers and their spacing included), and
  // only the settings added or changed in normal form, in the indentation of
  // their section. `original` is the text the document was parsed from: its
  // line ends (LF or CRLF) and a missing last line break are kept. A tool that
  // changes one setting changes one line.
  [[nodiscard]] std::string serializeKeeping(std::string_view original) const;

 private:
  [[nodiscard]] static bool commentsAbove(const Section& next);
};

// Reads and parses a whole file; a read error is returned unchanged.
[[nodiscard]] Result<Document> parseConfigFile(const std::string& path);
// Parses file contents; fails only on a line longer than kMaxConfigLine.
[[nodiscard]] Result<Document> parseConfig(std::string_view contents);
// The same for contents the caller keeps too: the Document views them without a copy.
[[nodiscard]] Result<Document> parseConfig(std::shared_ptr<const std::string> contents);
// Classifies one line of a section (as read, untrimmed).
[[nodiscard]] Line parseLine(std::string_view raw);

}  // namespace tarnwick
