#include "tui/keys.hpp"

#include <array>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace tarnwick::tui {
namespace {

using std::chrono::milliseconds;

constexpr char kEsc = '\x1b';
// No key sequence we know is longer; a CSI that runs past this is noise.
constexpr std::size_t kMaxSequence = 32;
constexpr std::string_view kPasteEnd = "\x1b[201~";

Decoded needMore(milliseconds after) {
  return {Decoded::Kind::NeedMore, 0, {}, after};
}
Decoded drop(std::size_t used) {
  return {Decoded::Kind::Drop, used, {}, std::nullopt};
}
Decoded key(std::string name, std::size_t used, bool paste = false) {
  return {Decoded::Kind::Key, used, KeyMsg{std::move(name), paste}, std::nullopt};
}

// The name of a C0 control character or DEL. Terminals send 0x08 or 0x7f for
// Backspace (the Linux console and most emulators 0x7f, some xterm setups 0x08).
std::string controlName(unsigned char c) {
  switch (c) {
    case 0x00:
      return "ctrl+@";
    case 0x08:
    case 0x7f:
      return "backspace";
    case 0x09:
      return "tab";
    case 0x0a:
    case 0x0d:
      return "enter";
    case 0x1b:
      return "esc";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    default:
      return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// One UTF-8 character at the front of `bytes`.
struct Utf8Scan {
  enum class Kind { Incomplete, Invalid, Ok } kind;
  std::size_t length;
  char32_t rune;
};

Utf8Scan scanUtf8(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t need = 0;
  if (lead < 0x80) {
    need = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    need = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 4;
  } else {
    return {Utf8Scan::Kind::Invalid, 1, 0};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) {
      return {Utf8Scan::Kind::Incomplete, 0, 0};
    }
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
      return {Utf8Scan::Kind::Invalid, 1, 0};
    }
  }
  // decodeRune rejects overlong forms, surrogates and values past U+10FFFF.
  const DecodedRune r = decodeRune(bytes, 0);
  if (!r.valid || r.length != need) {
    return {Utf8Scan::Kind::Invalid, 1, 0};
  }
  return {Utf8Scan::Kind::Ok, need, r.rune};
}

bool isC1(char32_t rune) {
  return rune >= 0x80 && rune <= 0x9F;
}

// A key that is not part of an escape sequence: a control character or one
// UTF-8 character. A character cut short waits for its remaining bytes.
Decoded decodePlain(std::string_view bytes, milliseconds idle) {
  const auto c = static_cast<unsigned char>(bytes[0]);
  if (isControl(c)) {
    return key(controlName(c), 1);
  }
  const Utf8Scan s = scanUtf8(bytes);
  switch (s.kind) {
    case Utf8Scan::Kind::Incomplete:
      return idle >= kEscTimeout ? drop(1) : needMore(kEscTimeout);
    case Utf8Scan::Kind::Invalid:
      return drop(1);
    case Utf8Scan::Kind::Ok:
      break;
  }
  if (isC1(s.rune)) {
    return drop(s.length);
  }
  return key(std::string(bytes.substr(0, s.length)), s.length);
}

// The pasted text with every control character (newlines and tabs too: the
// fields are single-line) and every invalid byte left out.
std::string pasteText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (!isControl(c)) {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const Utf8Scan s = scanUtf8(bytes.substr(i));
    if (s.kind != Utf8Scan::Kind::Ok) {
      ++i;
      continue;
    }
    if (!isC1(s.rune)) {
      out.append(bytes.substr(i, s.length));
    }
    i += s.length;
  }
  return out;
}

// ESC [ 2 0 0 ~ has been read (start bytes); the paste runs to ESC [ 2 0 1 ~.
Decoded decodePaste(std::string_view bytes, std::size_t start, milliseconds idle) {
  const std::size_t end = bytes.find(kPasteEnd, start);
  std::size_t used = 0;
  std::string_view body;
  if (end != std::string_view::npos) {
    body = bytes.substr(start, end - start);
    used = end + kPasteEnd.size();
  } else if (idle >= kPasteTimeout) {
    // The end marker never came: hand over what did, leaving out the start of
    // an end marker that may have been cut off.
    body = bytes.substr(start);
    for (std::size_t n = std::min(kPasteEnd.size() - 1, body.size()); n > 0; --n) {
      if (body.ends_with(kPasteEnd.substr(0, n))) {
        body.remove_suffix(n);
        break;
      }
    }
    used = bytes.size();
  } else {
    return needMore(kPasteTimeout);
  }
  std::string text = pasteText(body);
  if (text.empty()) {
    return drop(used);
  }
  return key(std::move(text), used, true);
}

// "ctrl+", "alt+", "shift+" for an xterm modifier parameter (1 + a bit mask
// of shift 1, alt 2, ctrl 4; the meta bit 8 is ignored).
std::string modifierPrefix(int param) {
  const int bits = param > 1 ? param - 1 : 0;
  std::string out;
  if (bits & 4) {
    out += "ctrl+";
  }
  if (bits & 2) {
    out += "alt+";
  }
  if (bits & 1) {
    out += "shift+";
  }
  return out;
}

// The numbers of a CSI parameter string such as "1;5". Empty when it holds
// anything else (private markers like '?' or '>', intermediates): none of
// those are keys we know.
std::optional<std::vector<int>> parseParams(std::string_view params) {
  std::vector<int> out;
  if (params.empty()) {
    return out;
  }
  int value = 0;
  for (const char c : params) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > 100000) {
        return std::nullopt;
      }
    } else if (c == ';') {
      out.push_back(value);
      value = 0;
    } else {
      return std::nullopt;
    }
  }
  out.push_back(value);
  return out;
}

// The key behind ESC [ <n> ~ and its rxvt variants. vt220/xterm/tmux/screen/
// the Linux console send 1~ and 4~ for Home and End, rxvt 7~ and 8~.
std::string_view tildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return "home";
    case 2:
      return "insert";
    case 3:
      return "delete";
    case 4:
    case 8:
      return "end";
    case 5:
      return "pgup";
    case 6:
      return "pgdown";
    default:
      return {};  // function keys and the rest
  }
}

std::string_view letterKey(char final) {
  switch (final) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    default:
      return {};
  }
}

// The name of a complete CSI sequence, empty for one we do not know.
std::string csiName(std::string_view params, char final) {
  const auto numbers = parseParams(params);
  if (!numbers) {
    return {};
  }
  const int first = numbers->empty() ? 0 : (*numbers)[0];
  const int modifier = numbers->size() >= 2 ? (*numbers)[1] : 1;
  if (const auto base = letterKey(final); !base.empty()) {
    return modifierPrefix(modifier) + std::string(base);
  }
  switch (final) {
    case '~':
      if (const auto base = tildeKey(first); !base.empty()) {
        return modifierPrefix(modifier) + std::string(base);
      }
      return {};
    // rxvt marks Ctrl, Shift and both with these finals: ESC [ 7 ^ is Ctrl+Home.
    case '^':
    case '$':
    case '@':
      if (const auto base = tildeKey(first); !base.empty() && numbers->size() == 1) {
        const int rxvtModifier = final == '^' ? 5 : final == '$' ? 2 : 6;
        return modifierPrefix(rxvtModifier) + std::string(base);
      }
      return {};
    case 'Z':
      return numbers->empty() ? "shift+tab" : "";
    // rxvt sends Shift+arrows as ESC [ a .. ESC [ d.
    case 'a':
      return numbers->empty() ? "shift+up" : "";
    case 'b':
      return numbers->empty() ? "shift+down" : "";
    case 'c':
      return numbers->empty() ? "shift+right" : "";
    case 'd':
      return numbers->empty() ? "shift+left" : "";
    default:
      return {};
  }
}

// ESC [ has been read.
Decoded decodeCsi(std::string_view bytes, milliseconds idle) {
  const bool quiet = idle >= kEscTimeout;
  if (bytes.size() == 2) {
    return quiet ? key("alt+[", 2) : needMore(kEscTimeout);
  }
  // The Linux console sends ESC [ [ A .. ESC [ [ E for F1..F5.
  if (bytes[2] == '[') {
    if (bytes.size() == 3) {
      return quiet ? drop(3) : needMore(kEscTimeout);
    }
    return drop(4);
  }
  std::size_t i = 2;
  for (; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x40 && c <= 0x7e) {
      break;  // the final byte
    }
    // rxvt ends Shift+Home and the like with '$', which CSI grammar calls an
    // intermediate byte; nothing else we meet puts one right after a number.
    if (c == '$' && i > 2 && bytes[i - 1] >= '0' && bytes[i - 1] <= '9') {
      break;
    }
    if (c < 0x20 || c > 0x3f) {
      // Not part of any CSI: drop what came so far and let this byte be read afresh.
      return drop(i);
    }
  }
  if (i == bytes.size()) {
    if (bytes.size() >= kMaxSequence || quiet) {
      return drop(bytes.size());
    }
    return needMore(kEscTimeout);
  }
  const std::string_view params = bytes.substr(2, i - 2);
  const char final = bytes[i];
  if (final == '~' && params == "200") {
    return decodePaste(bytes, i + 1, idle);
  }
  std::string name = csiName(params, final);
  if (name.empty()) {
    return drop(i + 1);
  }
  return key(std::move(name), i + 1);
}

// ESC O has been read: xterm's application cursor keys and keypad.
Decoded decodeSs3(std::string_view bytes, milliseconds idle) {
  if (bytes.size() == 2) {
    return idle >= kEscTimeout ? key("alt+O", 2) : needMore(kEscTimeout);
  }
  const char c = bytes[2];
  if (static_cast<unsigned char>(c) < 0x20) {
    return key("alt+O", 2);  // Alt+Shift+O, then a control key
  }
  if (const auto base = letterKey(c); !base.empty()) {
    return key(std::string(base), 3);
  }
  // rxvt sends Ctrl+arrows as ESC O a .. ESC O d.
  static constexpr std::array<std::string_view, 4> kCtrlArrows = {"ctrl+up", "ctrl+down", "ctrl+right",
                                                                  "ctrl+left"};
  if (c >= 'a' && c <= 'd') {
    return key(std::string(kCtrlArrows[static_cast<std::size_t>(c - 'a')]), 3);
  }
  if (c == 'M') {
    return key("enter", 3);
  }
  // The keypad in application mode: ESC O j .. ESC O y are * + , - . / 0..9.
  static constexpr std::string_view kKeypad = "*+,-./0123456789";
  if (c >= 'j' && c <= 'y') {
    return key(std::string(1, kKeypad[static_cast<std::size_t>(c - 'j')]), 3);
  }
  return drop(3);  // F1..F4 (ESC O P..S) and the rest
}

}  // namespace

Decoded decodeKey(std::string_view bytes, milliseconds idle) {
  if (bytes.empty()) {
    return {};
  }
  if (bytes[0] != kEsc) {
    return decodePlain(bytes, idle);
  }
  if (bytes.size() == 1) {
    return idle >= kEscTimeout ? key("esc", 1) : needMore(kEscTimeout);
  }
  switch (bytes[1]) {
    case '[':
      return decodeCsi(bytes, idle);
    case 'O':
      return decodeSs3(bytes, idle);
    case kEsc:
      // Two ESCs: the first is the Esc key, the second starts afresh.
      return key("esc", 1);
    default:
      break;
  }
  // ESC before a key is how terminals send Alt with that key.
  Decoded inner = decodePlain(bytes.substr(1), idle);
  switch (inner.kind) {
    case Decoded::Kind::NeedMore:
      return inner;
    case Decoded::Kind::Drop:
      return drop(1 + inner.used);
    case Decoded::Kind::Key:
      return key("alt+" + inner.key.key, 1 + inner.used);
  }
  return drop(1);
}

}  // namespace tarnwick::tui
