#pragma once

#include <memory>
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

// One line of a section. Settings carry their key (lower-cased, trimmed) and
// value (trimmed); every other line is kept only as Raw.
struct Line {
  std::string raw;    // as read, without its line break; empty for a line made by setValue
  std::string key;    // settings only
  std::string value;  // settings only
  bool isKV = false;
  bool disabled = false;  // a setting written in commented-out form; never set by parsing

  friend bool operator==(const Line&, const Line&) = default;
};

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

  // Sets the first setting whose key is key (trimmed, lower-cased), commented-out
  // ones included; appends a new setting at the end when there is none.
  void setValue(std::string_view key, std::string_view value);
  // Removes every setting whose key is key (trimmed, lower-cased).
  void deleteValue(std::string_view key);
};

// The whole smb.conf. Sections are shared so that a Section a caller holds stays
// valid after the Document has dropped or replaced it.
struct Document {
  std::vector<std::string> preamble;  // lines before the first header, never interpreted
  std::vector<std::shared_ptr<Section>> sections;

  // The first section whose name matches case-insensitively, or nullptr.
  [[nodiscard]] std::shared_ptr<Section> findSection(std::string_view name) const;
  // Every section but global, in file order.
  [[nodiscard]] std::vector<std::shared_ptr<Section>> shareSections() const;
  // Removes the first section whose name matches; false when there is none.
  bool deleteSection(std::string_view name);
  // Replaces the first section with the same name (case-insensitively) in its
  // place, or appends the section at the end.
  void upsertSection(Section section);
  void upsertSection(std::shared_ptr<Section> section);
  // The file contents: untouched lines byte for byte, headers and settings in normal form.
  [[nodiscard]] std::string serialize() const;
};

// Reads and parses a whole file; a read error is returned unchanged.
[[nodiscard]] Result<Document> parseConfigFile(const std::string& path);
// Parses file contents; fails only on a line longer than kMaxConfigLine.
[[nodiscard]] Result<Document> parseConfig(std::string_view contents);
// Classifies one line of a section (as read, untrimmed).
[[nodiscard]] Line parseLine(std::string_view raw);

}  // namespace tarnwick
