#include "formats/text_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace tarnwick {
namespace {

// The comparison table grows with the product of the two line counts.
constexpr std::size_t kMaxTableCells = 4'000'000;
constexpr std::size_t kContext = 3;

struct Line {
  std::string_view text;  // without the line end
  bool ended = true;      // false for a last line without "\n"
  friend bool operator==(const Line&, const Line&) = default;
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back({text, false});
      break;
    }
    lines.push_back({text.substr(0, end), true});
    text.remove_prefix(end + 1);
  }
  return lines;
}

enum class Op { Same, Removed, Added };
struct Step {
  Op op;
  std::size_t oldIndex;  // for Same and Removed
  std::size_t newIndex;  // for Same and Added
};

// The edit script of a[lo..] against b[lo..] (common ends already taken off).
void diffMiddle(const std::vector<Line>& a, const std::vector<Line>& b, std::size_t aBegin, std::size_t aEnd,
                std::size_t bBegin, std::size_t bEnd, std::vector<Step>& steps) {
  const std::size_t n = aEnd - aBegin;
  const std::size_t m = bEnd - bBegin;
  if (n == 0 || m == 0 || (n + 1) * (m + 1) > kMaxTableCells) {
    for (std::size_t i = aBegin; i < aEnd; ++i) {
      steps.push_back({Op::Removed, i, bBegin});
    }
    for (std::size_t j = bBegin; j < bEnd; ++j) {
      steps.push_back({Op::Added, aEnd, j});
    }
    return;
  }
  // lcs[i][j]: the longest common subsequence of a[i..] and b[j..].
  std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = a[aBegin + i] == b[bBegin + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[aBegin + i] == b[bBegin + j]) {
      steps.push_back({Op::Same, aBegin + i, bBegin + j});
      ++i;
      ++j;
    } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
      // Removed lines before added ones, as diff shows a replacement.
      steps.push_back({Op::Removed, aBegin + i, bBegin + j});
      ++i;
    } else {
      steps.push_back({Op::Added, aBegin + i, bBegin + j});
      ++j;
    }
  }
}

// "a,b" as diff writes a range: the start counted from 1 (0 for an empty range
// at the beginning), the length left out when it is 1.
std::string range(std::size_t start, std::size_t length) {
  if (length == 1) {
    return fmt::format("{}", start + 1);
  }
  return fmt::format("{},{}", length == 0 ? start : start + 1, length);
}

void emit(std::vector<std::string>& out, char mark, const Line& line) {
  out.push_back(std::string(1, mark) + std::string(line.text));
  if (!line.ended) {
    out.emplace_back("\\ No newline at end of file");
  }
}

}  // namespace

std::vector<std::string> unifiedDiff(std::string_view oldText, std::string_view newText,
                                     std::string_view oldLabel, std::string_view newLabel) {
  if (oldText == newText) {
    return {};
  }
  const std::vector<Line> a = splitLines(oldText);
  const std::vector<Line> b = splitLines(newText);

  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) {
    ++head;
  }
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  std::vector<Step> steps;
  for (std::size_t i = 0; i < head; ++i) {
    steps.push_back({Op::Same, i, i});
  }
  diffMiddle(a, b, head, a.size() - tail, head, b.size() - tail, steps);
  for (std::size_t k = tail; k-- > 0;) {
    steps.push_back({Op::Same, a.size() - 1 - k, b.size() - 1 - k});
  }

  std::vector<std::string> out{"--- " + std::string(oldLabel), "+++ " + std::string(newLabel)};
  std::size_t s = 0;
  while (s < steps.size()) {
    // The next change, and the hunk around it: changes closer than twice the
    // context share one hunk.
    while (s < steps.size() && steps[s].op == Op::Same) {
      ++s;
    }
    if (s == steps.size()) {
      break;
    }
    const std::size_t first = s >= kContext ? s - kContext : 0;
    std::size_t last = s;  // one past the last change of the hunk
    for (std::size_t k = s; k < steps.size(); ++k) {
      if (steps[k].op != Op::Same) {
        last = k + 1;
      } else if (k - last >= 2 * kContext) {
        break;
      }
    }
    const std::size_t end = std::min(steps.size(), last + kContext);
    std::size_t oldCount = 0;
    std::size_t newCount = 0;
    for (std::size_t k = first; k < end; ++k) {
      oldCount += steps[k].op != Op::Added ? 1 : 0;
      newCount += steps[k].op != Op::Removed ? 1 : 0;
    }
    out.push_back(fmt::format("@@ -{} +{} @@", range(steps[first].oldIndex, oldCount),
                              range(steps[first].newIndex, newCount)));
    for (std::size_t k = first; k < end; ++k) {
      switch (steps[k].op) {
        case Op::Same:
          emit(out, ' ', a[steps[k].oldIndex]);
          break;
        case Op::Removed:
          emit(out, '-', a[steps[k].oldIndex]);
          break;
        case Op::Added:
          emit(out, '+', b[steps[k].newIndex]);
          break;
      }
    }
    s = end;
  }
  return out;
}

}  // namespace tarnwick
