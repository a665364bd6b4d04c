// The terminal key decoder on any bytes: it answers the same every time, a key
// or a drop always uses bytes that are there, a wait always ends (once the
// input is quiet long enough or has ended), and feeding the bytes in pieces as
// a terminal may deliver them gives the keys that the whole gives.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "property.hpp"
#include "tui/keys.hpp"

namespace {

using tarnwick::fuzz::check;

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using tarnwick::tui::Decoded;
using tarnwick::tui::decodeKey;
using tarnwick::tui::kInputEnded;
using Kind = Decoded::Kind;

// The decoder drops a CSI that runs past this many bytes without its final
// byte; where that cut falls depends on how much had arrived.
constexpr std::size_t kMaxSequence = 32;

bool sameAnswer(const Decoded& a, const Decoded& b) {
  return a.kind == b.kind && a.used == b.used && a.key.key == b.key.key && a.key.paste == b.key.paste &&
         a.retryAfter == b.retryAfter;
}

// Valid UTF-8 without C0, DEL or C1 controls: what a field may receive.
bool isPrintableText(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const auto d = tarnwick::decodeRune(s, pos);
    if (!d.valid || d.rune < 0x20 || (d.rune >= 0x7f && d.rune <= 0x9f)) {
      return false;
    }
    pos += d.length;
  }
  return true;
}

bool isOneCharacter(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  const auto d = tarnwick::decodeRune(s, 0);
  return d.valid && d.length == s.size();
}

// "ctrl+", "alt+", "shift+" before a named key, a control letter or one character.
bool isKeyName(std::string_view name) {
  for (std::string_view prefix : {"alt+", "ctrl+", "alt+", "shift+"}) {
    if (name.size() > prefix.size() && name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
    }
  }
  for (std::string_view known : {"up", "down", "left", "right", "home", "end", "pgup", "pgdown", "delete",
                                 "insert", "backspace", "tab", "enter", "esc"}) {
    if (name == known) {
      return true;
    }
  }
  return isOneCharacter(name) && isPrintableText(name);
}

void checkAnswer(std::string_view bytes, milliseconds idle, const Decoded& d) {
  check(sameAnswer(d, decodeKey(bytes, idle)), "two answers for the same bytes and idle time");
  if (bytes.empty()) {
    check(d.kind == Kind::NeedMore && d.used == 0, "empty input is not a wait");
    return;
  }
  switch (d.kind) {
    case Kind::NeedMore:
      check(d.used == 0, "a wait uses bytes");
      check(idle != kInputEnded, "a wait on input that has ended");
      if (d.retryAfter) {
        check(*d.retryAfter > idle, "a wait asks to retry at a time already past");
        // Once quiet that long the answer must move on, or the runtime would wait again and again.
        const Decoded later = decodeKey(bytes, *d.retryAfter);
        check(later.kind != Kind::NeedMore || (later.retryAfter && *later.retryAfter > *d.retryAfter),
              "the retry time settles nothing");
      }
      break;
    case Kind::Drop:
      check(d.used >= 1 && d.used <= bytes.size(), "a drop uses no bytes or bytes past the input");
      break;
    case Kind::Key:
      check(d.used >= 1 && d.used <= bytes.size(), "a key uses no bytes or bytes past the input");
      if (d.key.paste) {
        check(bytes.starts_with("\x1b[200~"), "a paste without a paste start");
        check(!d.key.key.empty() && isPrintableText(d.key.key), "a paste holds control characters");
        break;
      }
      check(isKeyName(d.key.key), "a key name outside the decoder's names");
      // A typed character is itself: the very bytes it was read from.
      if (isOneCharacter(d.key.key) && !bytes.starts_with("\x1bO")) {
        check(bytes.substr(0, d.used) == d.key.key, "a typed character is not its own bytes");
      }
      break;
  }
}

struct Step {
  std::string key;
  bool paste;
  std::size_t used;
};

// What the runtime does with input that ends: decode while bytes arrive
// (idle 0), then everything left once the input has ended.
std::vector<Step> decodeStream(std::string_view input, const std::vector<std::size_t>& pieces) {
  std::vector<Step> steps;
  std::string pending;
  auto drain = [&](milliseconds idle) {
    while (!pending.empty()) {
      const Decoded d = decodeKey(pending, idle);
      checkAnswer(pending, idle, d);
      if (d.kind == Kind::NeedMore) {
        return;
      }
      steps.push_back({d.kind == Kind::Key ? d.key.key : "", d.key.paste, d.used});
      pending.erase(0, d.used);
    }
  };
  std::size_t at = 0;
  for (std::size_t piece : pieces) {
    pending.append(input.substr(at, piece));
    at += piece;
    drain(0ms);
  }
  pending.append(input.substr(at));
  drain(0ms);
  drain(kInputEnded);
  check(pending.empty(), "bytes left over after the input ended");
  return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    checkAnswer({}, 0ms, decodeKey({}, 0ms));
    return 0;
  }
  // The first byte chooses where the input is cut into pieces; the rest, up
  // to what the runtime reads at once, is the input.
  const unsigned seed = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1,
                               std::min<std::size_t>(size - 1, 4096));

  for (milliseconds idle : {0ms, 49ms, 50ms, 1999ms, 2000ms, kInputEnded}) {
    checkAnswer(input, idle, decodeKey(input, idle));
  }

  const auto whole = decodeStream(input, {});
  for (const auto& step : whole) {
    // A long CSI is cut wherever the pending bytes reach the limit, so pieces may read it otherwise.
    if (step.used > kMaxSequence && !step.paste) {
      return 0;
    }
  }
  std::vector<std::size_t> pieces;
  std::size_t left = input.size();
  for (unsigned n = 0; left > 0; ++n) {
    const std::size_t piece = std::min<std::size_t>(left, 1 + ((seed >> (n % 8)) ^ n) % 7);
    pieces.push_back(piece);
    left -= piece;
  }
  const auto pieced = decodeStream(input, pieces);
  check(pieced.size() == whole.size(), "pieces give another number of keys than the whole");
  for (std::size_t i = 0; i < whole.size(); ++i) {
    check(
        pieced[i].key == whole[i].key && pieced[i].paste == whole[i].paste && pieced[i].used == whole[i].used,
        "pieces give other keys than the whole");
  }
  return 0;
}
