#include "formats/smb_conf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/file.hpp"
#include "base/text.hpp"

namespace tarnwick {

const Error kLineTooLong("line longer than 65535 bytes");

namespace {

// smb.conf files are almost always ASCII; these take the short way then and
// hand anything else to the Unicode helpers, which give the same answers.

bool isAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimFast(std::string_view s) {
  while (!s.empty() && isAsciiSpace(static_cast<unsigned char>(s.front()))) {
    s.remove_prefix(1);
  }
  if (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80) {
    return trimView(s);
  }
  while (!s.empty() && isAsciiSpace(static_cast<unsigned char>(s.back()))) {
    s.remove_suffix(1);
  }
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) {
    return trimView(s);
  }
  return s;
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

bool sameName(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
  }
  return equalFold(a, b);
}

// The canonical form of a key given by a caller: trimmed, then lower-cased.
std::string canonicalKey(std::string_view key) {
  return lowerFast(trimFast(key));
}

// Fills line (a fresh one) from a line as read and its trimmed text: a setting,
// or a blank, comment or other line kept only as Raw.
void classifyInto(Line& line, std::string_view raw, std::string_view trimmed) {
  line.raw.assign(raw);
  if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') {
    return;
  }
  auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) {
    return;
  }
  // Lower-case first, then trim: the key is what stands before the first "=".
  line.key = lowerFast(trimmed.substr(0, eq));
  std::string_view key = trimFast(line.key);
  if (key.size() != line.key.size()) {
    line.key = std::string(key);
  }
  line.value.assign(trimFast(trimmed.substr(eq + 1)));
  line.isKV = true;
}

// True when the section's last line is blank, so that it already separates
// the section from the next one.
bool endsBlank(const Section& s) {
  if (s.lines.empty()) {
    return false;
  }
  const Line& last = s.lines.back();
  return !last.isKV && trimFast(last.raw).empty();
}

template <typename Sections>
auto findByName(Sections& sections, std::string_view name) {
  return std::find_if(sections.begin(), sections.end(),
                      [name](const std::shared_ptr<Section>& s) { return sameName(s->name, name); });
}

}  // namespace

Line parseLine(std::string_view raw) {
  Line line;
  classifyInto(line, raw, trimFast(raw));
  return line;
}

Result<Document> parseConfig(std::string_view contents) {
  Document doc;
  Section* current = nullptr;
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
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      auto section = std::make_shared<Section>();
      section->rawName.assign(trimmed.substr(1, trimmed.size() - 2));
      section->name.assign(trimFast(section->rawName));
      current = section.get();
      doc.sections.push_back(std::move(section));
    } else if (current != nullptr) {
      classifyInto(current->lines.emplace_back(), raw, trimmed);
    } else {
      doc.preamble.emplace_back(raw);
    }
  }
  return doc;
}

Result<Document> parseConfigFile(const std::string& path) {
  auto contents = readFile(path);
  if (!contents) {
    return fail(contents.error());
  }
  return parseConfig(*contents);
}

std::shared_ptr<Section> Document::findSection(std::string_view name) const {
  auto it = findByName(sections, name);
  return it == sections.end() ? nullptr : *it;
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

bool Document::deleteSection(std::string_view name) {
  auto it = findByName(sections, name);
  if (it == sections.end()) {
    return false;
  }
  sections.erase(it);
  return true;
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

std::string Document::serialize() const {
  std::size_t size = 0;
  for (const auto& p : preamble) {
    size += p.size() + 1;
  }
  for (const auto& s : sections) {
    size += s->rawName.size() + s->name.size() + 4;
    for (const auto& l : s->lines) {
      size += (l.isKV ? l.key.size() + l.value.size() + 7 : l.raw.size()) + 1;
    }
  }
  std::string out;
  out.reserve(size + 1);

  for (const auto& p : preamble) {
    out += p;
    out += '\n';
  }
  // One empty line after the preamble and between sections, unless the block
  // before already ends with a blank line: a file read and written again keeps
  // its spacing instead of growing by a line per section on every save.
  if (!preamble.empty() && !sections.empty() && !trimFast(preamble.back()).empty()) {
    out += '\n';
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = *sections[i];
    out += '[';
    out += trimFast(s.rawName) == s.name ? s.rawName : s.name;
    out += "]\n";
    for (const auto& l : s.lines) {
      if (l.isKV) {
        out += l.disabled ? "# " : "    ";
        out += l.key;
        out += " = ";
        out += l.value;
      } else {
        out += l.raw;
      }
      out += '\n';
    }
    if (i + 1 < sections.size() && !endsBlank(s)) {
      out += '\n';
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
  line.key = std::move(canonical);
  line.value.assign(value);
  line.isKV = true;
  lines.push_back(std::move(line));
}

void Section::deleteValue(std::string_view key) {
  std::string canonical = canonicalKey(key);
  std::erase_if(lines, [&](const Line& l) { return l.isKV && l.key == canonical; });
}

}  // namespace tarnwick
