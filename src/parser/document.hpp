#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// The longest line ParseConfig accepts, in bytes, counting carriage returns
// at its end but not its line feed.
inline constexpr std::size_t kMaxConfigLine = 65535;

// The error ParseConfig returns, as the cause, for a line longer than kMaxConfigLine.
extern const Error ErrLineTooLong;

// One line of a section. Settings carry their key (lower-cased, trimmed) and
// value (trimmed); every other line is kept only as Raw.
struct Line {
  std::string Raw;    // as read, without its line break; empty for a line made by SetValue
  std::string Key;    // settings only
  std::string Value;  // settings only
  bool IsKV = false;
  bool Disabled = false;  // a setting written in commented-out form; never set by parsing

  friend bool operator==(const Line&, const Line&) = default;
};

// One block of the file: a header line such as [global] and the lines after it.
struct Section {
  Section() = default;
  explicit Section(std::string name, std::vector<Line> lines = {})
      : Name(std::move(name)), Lines(std::move(lines)) {}

  std::string Name;  // between the brackets, trimmed; case as in the file
  std::vector<Line> Lines;
  // The text between the brackets as read, white space included; empty for a
  // section made in code. Samba keeps that white space in a share's name
  // ("[ docs ]" is the share " docs "), so the header is written back with it
  // for as long as it still trims to Name.
  std::string RawName;

  // Sets the first setting whose key is key (trimmed, lower-cased), commented-out
  // ones included; appends a new setting at the end when there is none.
  void SetValue(std::string_view key, std::string_view value);
  // Removes every setting whose key is key (trimmed, lower-cased).
  void DeleteValue(std::string_view key);
};

// The whole smb.conf. Sections are shared so that a Section a caller holds stays
// valid after the Document has dropped or replaced it.
struct Document {
  std::vector<std::string> Preamble;  // lines before the first header, never interpreted
  std::vector<std::shared_ptr<Section>> Sections;

  // The first section whose name matches case-insensitively, or nullptr.
  [[nodiscard]] std::shared_ptr<Section> findSection(std::string_view name) const;
  // Every section but global, in file order.
  [[nodiscard]] std::vector<std::shared_ptr<Section>> ShareSections() const;
  // Removes the first section whose name matches; false when there is none.
  bool DeleteSection(std::string_view name);
  // Replaces the first section with the same name (case-insensitively) in its
  // place, or appends the section at the end.
  void UpsertSection(Section section);
  void UpsertSection(std::shared_ptr<Section> section);
  // The file contents: untouched lines byte for byte, headers and settings in normal form.
  [[nodiscard]] std::string Serialize() const;
};

// Reads and parses a whole file; a read error is returned unchanged.
[[nodiscard]] Result<Document> ParseConfigFile(const std::string& path);
// Parses file contents; fails only on a line longer than kMaxConfigLine.
[[nodiscard]] Result<Document> ParseConfig(std::string_view contents);
// Classifies one line of a section (as read, untrimmed).
[[nodiscard]] Line parseLine(std::string_view raw);

}  // namespace tarnwick
