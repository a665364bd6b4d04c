#include "formats/unified_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// The diff of a[aLo, aHi) and b[bLo, bHi), appended to `out` in order. Files
// edited by a tool differ in a few places, but a file written back in normal
// form can differ in every setting line, so the work is split first: common
// head and tail cost nothing, and lines found once in each side (section
// headers, in practice) anchor the two texts to each other (the longest run
// of such lines in the same order), leaving short stretches between them for
// Myers' shortest edit script, whose memory is bounded.
class Differ {
 public:
  Differ(const std::vector<TextLine>& a, const std::vector<TextLine>& b, std::vector<Edit>& out)
      : a_(a), b_(b), out_(out) {}

  void diff(std::size_t aLo, std::size_t aHi, std::size_t bLo, std::size_t bHi, int depth) {
    while (aLo < aHi && bLo < bHi && a_[aLo] == b_[bLo]) {
      out_.push_back({Op::Keep, aLo++, bLo++});
    }
    std::size_t tail = 0;
    while (aHi - tail > aLo && bHi - tail > bLo && a_[aHi - 1 - tail] == b_[bHi - 1 - tail]) {
      ++tail;
    }
    aHi -= tail;
    bHi -= tail;
    if (aLo == aHi || bLo == bHi) {
      replace(aLo, aHi, bLo, bHi);
    } else if (auto anchors = depth < kMaxDepth ? uniqueAnchors(aLo, aHi, bLo, bHi)
                                                : std::vector<std::pair<std::size_t, std::size_t>>{};
               !anchors.empty()) {
      for (const auto& [ai, bi] : anchors) {
        diff(aLo, ai, bLo, bi, depth + 1);
        out_.push_back({Op::Keep, ai, bi});
        aLo = ai + 1;
        bLo = bi + 1;
      }
      diff(aLo, aHi, bLo, bHi, depth + 1);
    } else {
      myers(aLo, aHi, bLo, bHi);
    }
    for (std::size_t i = 0; i < tail; ++i) {
      out_.push_back({Op::Keep, aHi + i, bHi + i});
    }
  }

 private:
  static constexpr int kMaxDepth = 8;
  // Myers keeps one row of 2(n+m)+3 cells per difference; past this many cells
  // a stretch is shown as removed and added whole, which is still a true diff.
  static constexpr std::size_t kMaxTraceCells = std::size_t{1} << 23;

  void replace(std::size_t aLo, std::size_t aHi, std::size_t bLo, std::size_t bHi) {
    for (std::size_t i = aLo; i < aHi; ++i) {
      out_.push_back({Op::Remove, i, bLo});
    }
    for (std::size_t j = bLo; j < bHi; ++j) {
      out_.push_back({Op::Add, aHi, j});
    }
  }

  // The pairs of lines found exactly once in each range, longest increasing in both.
  std::vector<std::pair<std::size_t, std::size_t>> uniqueAnchors(std::size_t aLo, std::size_t aHi,
                                                                 std::size_t bLo, std::size_t bHi) const {
    struct Seen {
      std::size_t inA = 0, inB = 0, atA = 0, atB = 0;
    };
    std::unordered_map<std::string_view, Seen> seen;
    seen.reserve((aHi - aLo) + (bHi - bLo));
    for (std::size_t i = aLo; i < aHi; ++i) {
      Seen& s = seen[a_[i].text];
      ++s.inA;
      s.atA = i;
    }
    for (std::size_t j = bLo; j < bHi; ++j) {
      Seen& s = seen[b_[j].text];
      ++s.inB;
      s.atB = j;
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = aLo; i < aHi; ++i) {
      const Seen& s = seen[a_[i].text];
      if (s.inA == 1 && s.inB == 1 && a_[i] == b_[s.atB]) {
        pairs.emplace_back(i, s.atB);
      }
    }
    // Patience: the longest run of pairs whose b indexes rise as their a indexes do.
    std::vector<std::size_t> tops;  // index into pairs of the smallest tail of each length
    std::vector<std::size_t> before(pairs.size(), SIZE_MAX);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      auto at = std::lower_bound(tops.begin(), tops.end(), pairs[p].second,
                                 [&](std::size_t q, std::size_t value) { return pairs[q].second < value; });
      if (at != tops.begin()) {
        before[p] = *(at - 1);
      }
      if (at == tops.end()) {
        tops.push_back(p);
      } else {
        *at = p;
      }
    }
    std::vector<std::pair<std::size_t, std::size_t>> run;
    for (std::size_t p = tops.empty() ? SIZE_MAX : tops.back(); p != SIZE_MAX; p = before[p]) {
      run.push_back(pairs[p]);
    }
    std::reverse(run.begin(), run.end());
    return run;
  }

  void myers(std::size_t aLo, std::size_t aHi, std::size_t bLo, std::size_t bHi) {
    const auto n = static_cast<long>(aHi - aLo);
    const auto m = static_cast<long>(bHi - bLo);
    const long max = n + m;
    const long offset = max + 1;
    const auto width = static_cast<std::size_t>(2 * max + 3);
    std::vector<long> v(width, 0);
    std::vector<std::vector<long>> trace;
    long found = -1;
    for (long d = 0; d <= max && found < 0; ++d) {
      if ((trace.size() + 1) * width > kMaxTraceCells) {
        replace(aLo, aHi, bLo, bHi);
        return;
      }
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
               a_[aLo + static_cast<std::size_t>(x)] == b_[bLo + static_cast<std::size_t>(y)]) {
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
    for (auto e = middle.rbegin(); e != middle.rend(); ++e) {
      out_.push_back({e->op, e->oldIndex + aLo, e->newIndex + bLo});
    }
  }

  const std::vector<TextLine>& a_;
  const std::vector<TextLine>& b_;
  std::vector<Edit>& out_;
};

std::vector<Edit> shortestEdit(const std::vector<TextLine>& a, const std::vector<TextLine>& b) {
  std::vector<Edit> edits;
  edits.reserve(std::max(a.size(), b.size()));
  Differ(a, b, edits).diff(0, a.size(), 0, b.size(), 0);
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
