/*
 * Tests the JSON reader and the smbstatus --json reader built on it. The JSON tests check values,
 * escapes, repeated names, and that each malformed text is refused with the byte offset where
 * reading stopped and a reason. The smbstatus tests turn a recorded answer and hand-made variants
 * into sessions, share uses, open files and locks. They also check the lookups that tie those
 * records back to a session or a share name. A text that is not one JSON object is refused, while
 * missing or wrongly shaped lists inside an object are not.
 */
#include "formats/smb_status.hpp"

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "formats/json.hpp"

namespace tarnwick::test {
namespace {

TEST(JsonRead, ValuesAndEscapes) {
  Result<JsonValue> v =
      parseJson(R"( {"a": [1, -2.5e3, true, false, null], "s": "x\"\\\/\n\u00e9\ud83d\ude00",
                                      "a": "last"} )");
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_TRUE(v->isObject());
  // members keeps both entries of the repeated name "a" in their order, so members[0] is still the
  // five-item array even though find returns the later string.
  EXPECT_EQ(v->members[0].second.items.size(), 5u);
  // A number keeps its source spelling in text, so -2.5e3 is not rewritten as -2500.
  EXPECT_EQ(v->members[0].second.items[1].text, "-2.5e3");
  EXPECT_EQ(v->find("s")->text, "x\"\\/\né😀");
  EXPECT_EQ(v->find("a")->text, "last");                        // the last of a repeated name
  // A high surrogate with no low one after it does not fail the parse. It is replaced by the
  // three-byte sequence shown, and the x after it is kept.
  EXPECT_EQ(parseJson("\"\\ud800x\"")->text, "\xEF\xBF\xBDx");  // a lone surrogate
}

TEST(JsonRead, MalformedTextsSayWhere) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "malformed JSON at byte 0: unexpected end"},
      {"{", "malformed JSON at byte 1: expected a name in double quotes"},
      {"{\"a\" 1}", "malformed JSON at byte 5: expected ':'"},
      {"{\"a\":1,}", "malformed JSON at byte 7: expected a name in double quotes"},
      {"[1 2]", "malformed JSON at byte 3: expected ',' or ']'"},
      {"{} {}", "malformed JSON at byte 3: text after the value"},
      {"01", "malformed JSON at byte 1: text after the value"},
      {"1.", "malformed JSON at byte 2: expected digits after '.'"},
      {"-", "malformed JSON at byte 0: expected a value"},
      {"tru", "malformed JSON at byte 0: unknown word"},
      {"\"a\nb\"", "malformed JSON at byte 2: control character in a string"},
      {"\"\\x\"", "malformed JSON at byte 2: unknown escape"},
      {"\"\\u12g4\"", "malformed JSON at byte 5: bad \\u escape"},
      {"\"abc", "malformed JSON at byte 4: unterminated string"},
      {std::string(300, '['), "malformed JSON at byte 256: nested too deeply"},
  };
  for (const Case& c : cases) {
    Result<JsonValue> v = parseJson(c.text);
    ASSERT_FALSE(v) << c.text;
    // The whole message is compared, not just a prefix, so both the offset and the wording are
    // pinned.
    EXPECT_EQ(v.error().message(), c.error) << c.text;
  }
  EXPECT_TRUE(parseJson(std::string(200, '[') + std::string(200, ']')));
}

// Recorded from Samba 4.17's smbstatus --json with one smbclient holding a
// file open.
TEST(SmbStatus, ReadsTheRecordedAnswer) {
  Result<std::string> text = readFile(std::string(TARNWICK_TEST_DATA) + "/smbstatus/one_session_4.17.json");
  ASSERT_TRUE(text);
  // The file is read in full first, and parsing works on that text alone.
  Result<SmbStatus> status = parseSmbStatusJson(*text);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->version, "4.17.12-Debian");
  ASSERT_EQ(status->sessions.size(), 1u);
  const SmbSession& s = status->sessions[0];
  // The share use below repeats this session's id and pid, and the open file its pid. The lookups
  // at the end of the test expect each of them to be found from this session.
  EXPECT_EQ(s, (SmbSession{"2894313029", "20932", "tester", "tester", "127.0.0.1", "ipv4:127.0.0.1:36748",
                           "SMB3_11", "-", "partial(AES-128-GMAC)"}));
  ASSERT_EQ(status->shares.size(), 1u);
  EXPECT_EQ(status->shares[0],
            (SmbShareUse{"docs", "2894313029", "20932", "127.0.0.1", "2026-12-17T13:53:28.566318+00:00"}));
  ASSERT_EQ(status->openFiles.size(), 1u);
  // Fields the answer leaves without a value come out as empty strings rather than failing the
  // read.
  EXPECT_EQ(status->openFiles[0], (SmbOpenFile{"hello.txt", "/tmp/connsmb/var/share", "docs", "20932", "1001",
                                               "R", "RW", "", "", "2026-12-17T13:53:29.390272+00:00"}));
  // No byte-range lock was held while recording, so locks stays empty instead of being an error.
  EXPECT_TRUE(status->locks.empty());
  EXPECT_EQ(sharesOf(*status, s).size(), 1u);
  EXPECT_EQ(openFilesOf(*status, s).size(), 1u);
  // The share name matches without regard to case: DOCS finds the session using docs.
  EXPECT_EQ(sessionsUsing(*status, "DOCS").size(), 1u);
  EXPECT_TRUE(sessionsUsing(*status, "other").empty());
}

TEST(SmbStatus, ToleratesOtherShapes) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t sessions, shares, files, locks;
  };
  // Each shape must parse without error. A number, string or array of the wrong kind where a list
  // is expected counts as no entries. Lists may also come as arrays instead of objects keyed by
  // id, and ids and pids may be JSON numbers instead of strings.
  const Case cases[] = {
      // An account that may not read the lock files gets the header alone.
      {"header only", R"({"timestamp": "x", "version": "4.17.12", "smb_conf": "/etc/samba/smb.conf"})", 0, 0,
       0, 0},
      {"nobody", R"({"sessions": {}, "tcons": {}, "open_files": {}})", 0, 0, 0, 0},
      {"lists of the wrong kind", R"({"sessions": 3, "tcons": "x", "open_files": [1, "a"]})", 0, 0, 0, 0},
      {"arrays and string numbers",
       R"({"sessions": [{"session_id": 7, "server_id": {"pid": 12}, "username": "bob"}],
           "tcons": [{"service": "docs", "session_id": "7"}],
           "open_files": {"/srv/a": {"filename": "a", "opens": {"12/1": {"server_id": {"pid": "12"},
             "oplock": {"EXCLUSIVE": false, "BATCH": true}, "lease": {"text": "RWH"}}}}},
           "byte_range_locks": {"x": {"file_name": "a", "share_path": "/srv",
             "locks": [{"server_id": {"pid": "12"}, "type": "W", "start": 0, "size": 10}]}}})",
       1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Result<SmbStatus> status = parseSmbStatusJson(c.text);
    ASSERT_TRUE(status) << c.name << ": " << status.error().message();
    EXPECT_EQ(status->sessions.size(), c.sessions) << c.name;
    EXPECT_EQ(status->shares.size(), c.shares) << c.name;
    EXPECT_EQ(status->openFiles.size(), c.files) << c.name;
    EXPECT_EQ(status->locks.size(), c.locks) << c.name;
  }
  // cases[3] is the arrays-and-string-numbers case; its numbers come back as decimal text.
  SmbStatus odd = *parseSmbStatusJson(cases[3].text);
  EXPECT_EQ(odd.sessions[0].id, "7");
  EXPECT_EQ(odd.sessions[0].pid, "12");
  // The oplock given as an object of flags yields the name whose flag is true, so EXCLUSIVE, being
  // false, is skipped.
  EXPECT_EQ(odd.openFiles[0].oplock, "BATCH");
  EXPECT_EQ(odd.openFiles[0].lease, "RWH");
  EXPECT_EQ(odd.openFiles[0].share, "");  // the process has no share of its own in tcons
  // The JSON numbers start 0 and size 10 become the strings "0" and "10".
  EXPECT_EQ(odd.locks[0], (SmbLock{"a", "/srv", "12", "W", "0", "10"}));
  // The lock carries no session id, only the pid "12", which is also the session's pid, and that
  // is enough for locksOf to find it.
  EXPECT_EQ(locksOf(odd, odd.sessions[0]).size(), 1u);
}

TEST(SmbStatus, RefusesWhatIsNotOneObject) {
  // Each is refused: an empty text, an array, a bare string, an object cut short, and an object
  // with a line of text before it.
  for (const char* text : {"", "[]", "\"x\"", "{\"sessions\": {", "smbstatus only works as root!\n{}"}) {
    EXPECT_FALSE(parseSmbStatusJson(text)) << text;
  }
  // The error names the command whose answer was being read before saying what was wrong.
  EXPECT_EQ(parseSmbStatusJson("[]").error().message(),
            "read smbstatus --json: the text is not a JSON object");
}

}  // namespace
}  // namespace tarnwick::test
