#include "formats/unified_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tarnwick {
namespace {

// A line of a text with whether it ended with a line feed: "a" and "a\n" as
// last lines differ, and the diff has to say so.
struct TextLine {
  std::string_view text;
  bool newline = true;

  friend bool operator==(const TextLine&, const TextLine&) = default;
};

std::vector<TextLine> linesOf(std::string_view text) {
  std::vector<TextLine> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(pos), false});
      break;
    }
    lines.push_back({text.substr(pos, end - pos), true});
    pos = end + 1;
  }
  return lines;
}

enum class Op { Keep, Remove, Add };

struct Edit {
  Op op;
  std::size_t oldIndex;  // the line in the old text (Keep, Remove)
  std::size_t newIndex;  // the line in the new text (Keep, Add)
};

// Myers' shortest edit script over a[aBegin, aEnd) and b[bBegin, bEnd). Files
// edited by a tool differ in a few lines, so the cost, which grows with the
// number of differences, stays small even for long files.
std::vector<Edit> shortestEdit(const std::vector<TextLine>& a, const std::vector<TextLine>& b) {
  // Common head and tail cost nothing and shrink the search.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) {
    ++head;
  }
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  const auto n = static_cast<long>(a.size() - head - tail);
  const auto m = static_cast<long>(b.size() - head - tail);
  const long max = n + m;
  const long offset = max + 1;
  std::vector<long> v(static_cast<std::size_t>(2 * max + 3), 0);
  std::vector<std::vector<long>> trace;
  long found = -1;
  for (long d = 0; d <= max && found < 0; ++d) {
    trace.push_back(v);
    for (long k = -d; k <= d; k += 2) {
      long x = 0;
      if (k == -d || (k != d && v[static_cast<std::size_t>(offset + k - 1)] <
                                    v[static_cast<std::size_t>(offset + k + 1)])) {
        x = v[static_cast<std::size_t>(offset + k + 1)];
      } else {
        x = v[static_cast<std::size_t>(offset + k - 1)] + 1;
      }
      long y = x - k;
      while (x < n && y < m &&
             a[head + static_cast<std::size_t>(x)] == b[head + static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      v[static_cast<std::size_t>(offset + k)] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  // Walk back through the recorded rounds to recover the script.
  std::vector<Edit> middle;
  long x = n;
  long y = m;
  for (long d = found; d > 0; --d) {
    const std::vector<long>& prev = trace[static_cast<std::size_t>(d)];
    long k = x - y;
    long prevK = (k == -d || (k != d && prev[static_cast<std::size_t>(offset + k - 1)] <
                                            prev[static_cast<std::size_t>(offset + k + 1)]))
                     ? k + 1
                     : k - 1;
    long prevX = prev[static_cast<std::size_t>(offset + prevK)];
    long prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      --x;
      --y;
      middle.push_back({Op::Keep, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
    }
    if (x == prevX) {
      --y;
      middle.push_back({Op::Add, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
    } else {
      --x;
      middle.push_back({Op::Remove, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
    }
  }
  while (x > 0 && y > 0) {
    --x;
    --y;
    middle.push_back({Op::Keep, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
  }
  std::reverse(middle.begin(), middle.end());

  std::vector<Edit> edits;
  edits.reserve(head + middle.size() + tail);
  for (std::size_t i = 0; i < head; ++i) {
    edits.push_back({Op::Keep, i, i});
  }
  for (const Edit& e : middle) {
    edits.push_back({e.op, e.oldIndex + head, e.newIndex + head});
  }
  for (std::size_t i = 0; i < tail; ++i) {
    edits.push_back({Op::Keep, a.size() - tail + i, b.size() - tail + i});
  }
  return edits;
}

// "start,count" of a hunk header; an empty range names the line before it.
std::string range(std::size_t start, std::size_t count) {
  if (count == 1) {
    return fmt::format("{}", start + 1);
  }
  return fmt::format("{},{}", count == 0 ? start : start + 1, count);
}

void appendLine(std::string& out, char mark, const TextLine& line) {
  out += mark;
  out += line.text;
  out += '\n';
  if (!line.newline) {
    out += "\\ No newline at end of file\n";
  }
}

}  // namespace

std::string unifiedDiff(std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                        std::string_view newLabel, std::size_t context) {
  if (oldText == newText) {
    return "";
  }
  const std::vector<TextLine> a = linesOf(oldText);
  const std::vector<TextLine> b = linesOf(newText);
  const std::vector<Edit> edits = shortestEdit(a, b);

  std::string out = fmt::format("--- {}\n+++ {}\n", oldLabel, newLabel);
  std::size_t i = 0;
  while (i < edits.size()) {
    // Find the next change, then grow the hunk while the following change is
    // within twice the context.
    while (i < edits.size() && edits[i].op == Op::Keep) {
      ++i;
    }
    if (i == edits.size()) {
      break;
    }
    std::size_t first = i >= context ? i - context : 0;
    std::size_t last = i;  // one past the last change of the hunk
    std::size_t j = i;
    while (j < edits.size()) {
      if (edits[j].op != Op::Keep) {
        last = j + 1;
        ++j;
        continue;
      }
      std::size_t run = j;
      while (run < edits.size() && edits[run].op == Op::Keep) {
        ++run;
      }
      if (run == edits.size() || run - j > 2 * context) {
        break;
      }
      j = run;
    }
    std::size_t end = std::min(edits.size(), last + context);

    std::size_t oldStart = 0;
    std::size_t newStart = 0;
    std::size_t oldCount = 0;
    std::size_t newCount = 0;
    bool oldSet = false;
    bool newSet = false;
    for (std::size_t e = first; e < end; ++e) {
      if (edits[e].op != Op::Add) {
        if (!oldSet) {
          oldStart = edits[e].oldIndex;
          oldSet = true;
        }
        ++oldCount;
      }
      if (edits[e].op != Op::Remove) {
        if (!newSet) {
          newStart = edits[e].newIndex;
          newSet = true;
        }
        ++newCount;
      }
    }
    // A hunk that only adds (or only removes) still names where it goes.
    if (!oldSet) {
      oldStart = edits[first].oldIndex;
    }
    if (!newSet) {
      newStart = edits[first].newIndex;
    }
    out += fmt::format("@@ -{} +{} @@\n", range(oldStart, oldCount), range(newStart, newCount));
    for (std::size_t e = first; e < end; ++e) {
      switch (edits[e].op) {
        case Op::Keep:
          appendLine(out, ' ', a[edits[e].oldIndex]);
          break;
        case Op::Remove:
          appendLine(out, '-', a[edits[e].oldIndex]);
          break;
        case Op::Add:
          appendLine(out, '+', b[edits[e].newIndex]);
          break;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace tarnwick
