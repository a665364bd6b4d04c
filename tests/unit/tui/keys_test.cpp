#include "tui/keys.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarnwick::tui {
namespace {

using namespace std::chrono_literals;
using Kind = Decoded::Kind;

struct KeyRow {
  std::string bytes;
  std::string key;
  std::size_t used = 0;  // 0: all of bytes
};

const std::vector<KeyRow>& keyRows() {
  static const std::vector<KeyRow> rows = {
      // Typed characters, as themselves.
      {"a", "a"},
      {"Q", "Q"},
      {" ", " "},
      {"~", "~"},
      {"é", "é"},
      {"€", "€"},
      {"日", "日"},
      {"😀", "😀"},
      {"ab", "a", 1},
      {"é!", "é", 2},
      // Control keys.
      {"\r", "enter"},
      {"\n", "enter"},
      {"\t", "tab"},
      {"\x7f", "backspace"},
      {"\x08", "backspace"},
      {std::string(1, '\0'), "ctrl+@"},
      {"\x01", "ctrl+a"},
      {"\x03", "ctrl+c"},
      {"\x05", "ctrl+e"},
      {"\x07", "ctrl+g"},
      {"\x0b", "ctrl+k"},
      {"\x0c", "ctrl+l"},
      {"\x0e", "ctrl+n"},
      {"\x1a", "ctrl+z"},
      {"\x1c", "ctrl+\\"},
      {"\x1f", "ctrl+_"},
      // xterm, normal cursor mode.
      {"\x1b[A", "up"},
      {"\x1b[B", "down"},
      {"\x1b[C", "right"},
      {"\x1b[D", "left"},
      {"\x1b[H", "home"},
      {"\x1b[F", "end"},
      // xterm application cursor mode.
      {"\x1bOA", "up"},
      {"\x1bOB", "down"},
      {"\x1bOC", "right"},
      {"\x1bOD", "left"},
      {"\x1bOH", "home"},
      {"\x1bOF", "end"},
      {"\x1bOM", "enter"},
      {"\x1bOp", "0"},
      // vt220 / Linux console / tmux / screen.
      {"\x1b[1~", "home"},
      {"\x1b[4~", "end"},
      {"\x1b[2~", "insert"},
      {"\x1b[3~", "delete"},
      {"\x1b[5~", "pgup"},
      {"\x1b[6~", "pgdown"},
      // rxvt.
      {"\x1b[7~", "home"},
      {"\x1b[8~", "end"},
      {"\x1b[7^", "ctrl+home"},
      {"\x1b[3$", "shift+delete"},
      {"\x1b[a", "shift+up"},
      {"\x1bOd", "ctrl+left"},
      // Modifiers in xterm's parameter form.
      {"\x1b[1;5A", "ctrl+up"},
      {"\x1b[1;2F", "shift+end"},
      {"\x1b[1;3C", "alt+right"},
      {"\x1b[1;7D", "ctrl+alt+left"},
      {"\x1b[3;5~", "ctrl+delete"},
      {"\x1b[6;2~", "shift+pgdown"},
      {"\x1b[Z", "shift+tab"},
      // Alt: ESC before a key.
      {"\x1bx", "alt+x"},
      {"\x1b\r", "alt+enter"},
      {"\x1b\x7f", "alt+backspace"},
      {"\x1b\x01", "alt+ctrl+a"},
      {"\x1b é", "alt+ ", 2},
      {"\x1bé", "alt+é"},
      // A key followed by the next one.
      {"\x1b[Ax", "up", 3},
      {"\x1b[3~\x1b[3~", "delete", 4},
      {"\x1b\x1b[A", "esc", 1},
  };
  return rows;
}

TEST(DecodeKey, NamesEveryKnownSequence) {
  for (const auto& row : keyRows()) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    const Decoded d = decodeKey(row.bytes, 0ms);
    ASSERT_EQ(d.kind, Kind::Key);
    EXPECT_EQ(d.key.key, row.key);
    EXPECT_FALSE(d.key.paste);
    EXPECT_EQ(d.used, row.used == 0 ? row.bytes.size() : row.used);
  }
}

TEST(DecodeKey, EveryCutShortSequenceWaitsForTheRest) {
  for (const auto& row : keyRows()) {
    if (row.used != 0) {
      continue;
    }
    for (std::size_t n = 1; n < row.bytes.size(); ++n) {
      const std::string prefix = row.bytes.substr(0, n);
      SCOPED_TRACE(testing::PrintToString(prefix));
      EXPECT_EQ(decodeKey(prefix, 0ms).kind, Kind::NeedMore);
    }
  }
}

struct DropRow {
  std::string bytes;
  std::size_t used;
};

TEST(DecodeKey, DropsWhatIsNoKeyWhole) {
  const std::vector<DropRow> rows = {
      {"\x1b[15~", 5},                       // F5
      {"\x1b[11;5~x", 7},                    // Ctrl+F1, then x stays
      {"\x1bOP", 3},                         // F1 in SS3 form
      {"\x1b[[A", 4},                        // F1 on the Linux console
      {"\x1b[?1;2c", 7},                     // a device attributes answer
      {"\x1b[<0;3;4M", 9},                   // a mouse report
      {"\x1b[201~", 6},                      // a paste end with no start
      {"\x1b[1\x03", 3},                     // a sequence broken by Ctrl+C, which is read afresh
      {"\xff", 1},                           // no UTF-8 lead byte
      {"\x80x", 1},                          // a stray continuation byte
      {"\xc3(", 1},                          // a lead byte without its continuation
      {"\xc0\xaf", 1},                       // an overlong '/'
      {"\xed\xa0\x80", 1},                   // a surrogate
      {"\xc2\x85", 2},                       // a C1 control (NEL) in UTF-8
      {"\x1b\xff", 2},                       // Alt with an invalid byte
      {"\x1b[" + std::string(40, '1'), 42},  // a CSI without end
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    const Decoded d = decodeKey(row.bytes, 0ms);
    EXPECT_EQ(d.kind, Kind::Drop);
    EXPECT_EQ(d.used, row.used);
  }
}

TEST(DecodeKey, LoneEscIsEscOnlyAfterFiftyQuietMilliseconds) {
  Decoded d = decodeKey("\x1b", 49ms);
  EXPECT_EQ(d.kind, Kind::NeedMore);
  EXPECT_EQ(d.retryAfter, 50ms);
  d = decodeKey("\x1b", 50ms);
  ASSERT_EQ(d.kind, Kind::Key);
  EXPECT_EQ(d.key.key, "esc");
  EXPECT_EQ(d.used, 1u);
  EXPECT_EQ(decodeKey("\x1b", kInputEnded).key.key, "esc");
}

TEST(DecodeKey, QuietInputSettlesWhatWasCutShort) {
  struct Row {
    std::string bytes;
    Kind kind;
    std::string key;
    std::size_t used;
  };
  const std::vector<Row> rows = {
      {"\x1b[", Kind::Key, "alt+[", 2}, {"\x1bO", Kind::Key, "alt+O", 2}, {"\x1b[1;5", Kind::Drop, "", 5},
      {"\x1b[[", Kind::Drop, "", 3},    {"\xe6\x97", Kind::Drop, "", 1},  {"\x1b\xc3", Kind::Drop, "", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    EXPECT_EQ(decodeKey(row.bytes, 49ms).kind, Kind::NeedMore);
    const Decoded d = decodeKey(row.bytes, 50ms);
    EXPECT_EQ(d.kind, row.kind);
    EXPECT_EQ(d.key.key, row.key);
    EXPECT_EQ(d.used, row.used);
  }
}

TEST(DecodeKey, BracketedPasteIsOneKeyWithoutControlCharacters) {
  const std::string paste = "\x1b[200~/srv/my share\r\n\tnext\x1b\x07 日本\x7f\xc2\x85\xff\x1b[201~";
  Decoded d = decodeKey(paste + "q", 0ms);
  ASSERT_EQ(d.kind, Kind::Key);
  EXPECT_TRUE(d.key.paste);
  EXPECT_EQ(d.key.key, "/srv/my sharenext 日本");
  EXPECT_EQ(d.used, paste.size());

  // Cut anywhere before the end marker, it waits for the rest.
  for (std::size_t n = 1; n < paste.size(); ++n) {
    const Decoded part = decodeKey(paste.substr(0, n), 0ms);
    ASSERT_EQ(part.kind, Kind::NeedMore) << n;
  }
  EXPECT_EQ(decodeKey("\x1b[200~abc", 0ms).retryAfter, kPasteTimeout);

  // Nothing but control characters: nothing to paste.
  d = decodeKey("\x1b[200~\r\n\x1b[201~", 0ms);
  EXPECT_EQ(d.kind, Kind::Drop);
  EXPECT_EQ(d.used, 14u);
}

TEST(DecodeKey, PasteWhoseEndNeverCameIsHandedOverWhenQuiet) {
  const std::string bytes = "\x1b[200~abc\x1b[20";
  EXPECT_EQ(decodeKey(bytes, kPasteTimeout - 1ms).kind, Kind::NeedMore);
  const Decoded d = decodeKey(bytes, kPasteTimeout);
  ASSERT_EQ(d.kind, Kind::Key);
  EXPECT_EQ(d.key.key, "abc");
  EXPECT_TRUE(d.key.paste);
  EXPECT_EQ(d.used, bytes.size());
}

// Feeds `input` in pieces of `chunk` bytes, as separate reads would bring it,
// and collects the keys.
std::vector<std::string> decodeInChunks(const std::string& input, std::size_t chunk) {
  std::vector<std::string> keys;
  std::string buffer;
  for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
    buffer += input.substr(pos, chunk);
    for (;;) {
      const Decoded d = decodeKey(buffer, 0ms);
      if (d.kind == Kind::NeedMore) {
        break;
      }
      if (d.kind == Kind::Key) {
        keys.push_back(d.key.paste ? "paste:" + d.key.key : d.key.key);
      }
      buffer.erase(0, d.used);
    }
  }
  EXPECT_EQ(buffer, "");
  return keys;
}

TEST(DecodeKey, SplitReadsGiveTheSameKeys) {
  const std::string input = "a\x1b[Aé\x1b[1;5D日\x1bOH\x1b[3~\x1b[15~😀\x1b[200~pa\nste\x1b[201~\x1bx\r";
  const std::vector<std::string> want = {"a",      "up", "é",           "ctrl+left", "日",   "home",
                                         "delete", "😀", "paste:paste", "alt+x",     "enter"};
  for (std::size_t chunk = 1; chunk <= 7; ++chunk) {
    EXPECT_EQ(decodeInChunks(input, chunk), want) << "chunk " << chunk;
  }
}

// Whatever the bytes, input that has ended is always used up: every answer
// takes at least one byte and none waits.
TEST(DecodeKey, EndedInputIsAlwaysUsedUp) {
  std::mt19937 random(20240611);
  const std::string alphabet = "\x1b\x1b\x1b[[O~;0123459Aa\r\x7f\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xff\x80";
  for (int round = 0; round < 5000; ++round) {
    std::string bytes;
    const auto length = 1 + random() % 24;
    for (std::size_t i = 0; i < length; ++i) {
      bytes += alphabet[random() % alphabet.size()];
    }
    if (round % 7 == 0) {
      bytes.insert(0, "\x1b[200~");
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const Decoded d = decodeKey(rest, kInputEnded);
      ASSERT_NE(d.kind, Kind::NeedMore) << testing::PrintToString(bytes);
      ASSERT_GE(d.used, 1u) << testing::PrintToString(bytes);
      ASSERT_LE(d.used, rest.size());
      rest.remove_prefix(d.used);
    }
  }
}

}  // namespace
}  // namespace tarnwick::tui
