/*
 * Tests the handling of /etc/fstab text: parsing mount lines into entries, turning CIFS and SMB
 * entries into mount settings, building a line back from settings with the user name and password
 * moved into a credentials file, and editing the text by line index. The read and build paths are
 * checked against each other: a built line is parsed and converted back, and it must equal the
 * settings with the secrets cleared. Edits are preceded by a check that the line at an index still
 * matches the raw text read earlier. The last test hands the written text to findmnt, so
 * libmount's reading can be compared with the parser's.
 */
#include "formats/fstab.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/command.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Four fields with runs of blanks between them and no dump or pass. The type is in upper case and
// the mount point differs in case from workedConfig's.
const char* const kWorkedLine =
    "//nas/Media\\040Files   /mnt/media\\040files   CIFS   "
    "username=homeuser,domain=HOME,uid=homeuser,file_mode=0664,ro,noauto";

// Settings behind the build examples. The password holds a comma and a blank, which no option in a
// line could carry but the credentials file can. autoMount true and readOnly false come out as a
// plain "rw" with no "noauto".
CIFSMountConfig workedConfig() {
  CIFSMountConfig c;
  c.server = "nas";
  c.share = "Media Files";
  c.mountPoint = "/mnt/Media Files";
  c.username = "homeuser";
  c.password = "s3cret,pass word";
  c.uid = "homeuser";
  c.gid = "users";
  c.fileMode = "0664";
  c.dirMode = "0775";
  c.autoMount = true;
  c.readOnly = false;
  c.credentialsFile = "/etc/cifs-credentials/nas-media";
  return c;
}

// The config as a built line carries it: everything but the secrets.
CIFSMountConfig withoutSecrets(CIFSMountConfig c) {
  // credentialsFile stays, since the built line names it and reads it back.
  c.username.clear();
  c.password.clear();
  return c;
}

TEST(FstabRead, WorkedExample) {
  // The index is stored as given, so callers pass the line's position in the whole text.
  auto entry = parseFstabMountLine(kWorkedLine, 3);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->lineIndex, 3);
  // The source keeps its \040 escape, while the mount point and the display name come out
  // unescaped.
  EXPECT_EQ(entry->source, "//nas/Media\\040Files");
  EXPECT_EQ(entry->mountPoint, "/mnt/media files");
  EXPECT_EQ(entry->fsType, "CIFS");
  EXPECT_EQ(entry->options, (std::vector<std::string>{"username=homeuser", "domain=HOME", "uid=homeuser",
                                                      "file_mode=0664", "ro", "noauto"}));
  // With only four fields, dump and pass default to "0".
  EXPECT_EQ(entry->dump, "0");
  EXPECT_EQ(entry->pass, "0");
  EXPECT_EQ(entry->rawLine, kWorkedLine);
  // The display name is the unescaped source followed by the type in parentheses, as written.
  EXPECT_EQ(entry->displayName, "//nas/Media Files (CIFS)");

  // Server and share come from the source. The "domain" option fills domain, "ro" sets readOnly
  // and "noauto" clears autoMount. Settings with no option, such as gid and the modes, keep their
  // defaults.
  auto config = cifsMountConfigFromEntry(*entry);
  ASSERT_TRUE(config.has_value());
  CIFSMountConfig want;
  want.server = "nas";
  want.share = "Media Files";
  want.mountPoint = "/mnt/media files";
  want.username = "homeuser";
  want.domain = "HOME";
  want.uid = "homeuser";
  want.fileMode = "0664";
  want.readOnly = true;
  want.autoMount = false;
  EXPECT_EQ(*config, want);
}

// mount(8) splits a line only at blanks and tabs: a no-break space or a line
// separator belongs to its field, and a line read otherwise would be taken
// for another mount and rewritten or deleted as that one.
TEST(FstabRead, OnlyBlanksAndTabsSplitFields) {
  // The no-break space stays inside the source, while the tab ends it.
  auto nbsp = parseFstabMountLine("//nas/a\u00A0b\t/mnt/a cifs guest 0 0", 0);
  ASSERT_TRUE(nbsp);
  EXPECT_EQ(nbsp->source, "//nas/a\u00A0b");
  EXPECT_EQ(nbsp->mountPoint, "/mnt/a");
  // U+2028 does not split the mount point from the type.
  auto separator = parseFstabMountLine("//nas/a /mnt/a\u2028cifs cifs guest 0 0", 0);
  ASSERT_TRUE(separator);
  EXPECT_EQ(separator->mountPoint, "/mnt/a\u2028cifs");
  // The no-break space joins source and mount point into one field. That leaves three fields, too
  // few for an entry.
  EXPECT_FALSE(parseFstabMountLine("//nas/a\u00A0/mnt/a cifs guest 0 0", 0)) << "three fields, no mount";
}

TEST(FstabRead, FileKeepsLineNumbersOfEveryLine) {
  const std::string text =
      "# /etc/fstab\n"                                     // 0 comment
      "\n"                                                 // 1 blank
      "UUID=1234 / ext4 defaults 0 1\n"                    // 2 another type
      "   # //nas/old /mnt/old cifs rw 0 0\n"              // 3 indented comment
      "//nas/three /mnt/three cifs\n"                      // 4 three fields
      "//a/b /mnt/cifs cifs rw\n"                          // 5 four fields
      "//a/c /mnt/c Cifs rw 1\n"                           // 6 five fields
      "//a/d /mnt/d smbfs rw 0 2 extra fields\n"           // 7 more than six
      "//a/e#x /mnt/e SMBFS rw,uid=1#2 0 0 # not cut\r\n"  // 8 '#' inside, CRLF
      "\t//a/f\t/mnt/f\tcifs\tdefaults\t0\t0\n"            // 9 tabs
      "//a/g /mnt/g nfs rw 0 0\n"                          // 10 nfs
      "//a/h /mnt/h cifsx rw 0 0";                         // 11 no final line feed
  // Only lines with at least four fields and a type of cifs, smbfs or smb3 in any case are kept.
  // Comments, blanks, ext4, nfs, "cifsx" and the three-field line drop out, yet every line still
  // counts toward the indices.
  auto entries = parseCIFSMountEntries(text);
  ASSERT_EQ(entries.size(), 5u);

  // A line with four fields gets dump and pass "0"; with five, only pass defaults.
  EXPECT_EQ(entries[0].lineIndex, 5);
  EXPECT_EQ(entries[0].dump, "0");
  EXPECT_EQ(entries[0].pass, "0");
  EXPECT_EQ(entries[0].displayName, "//a/b (cifs)");

  EXPECT_EQ(entries[1].lineIndex, 6);
  EXPECT_EQ(entries[1].fsType, "Cifs");
  EXPECT_EQ(entries[1].dump, "1");
  EXPECT_EQ(entries[1].pass, "0");

  // Fields past the sixth are ignored.
  EXPECT_EQ(entries[2].lineIndex, 7);
  EXPECT_EQ(entries[2].pass, "2");

  // '#' inside a field does not start a comment. The trailing "# not cut" only adds fields past
  // the sixth.
  EXPECT_EQ(entries[3].lineIndex, 8);
  EXPECT_EQ(entries[3].source, "//a/e#x");
  EXPECT_EQ(entries[3].options, (std::vector<std::string>{"rw", "uid=1#2"}));
  // Lines are split at "\n" alone, so the raw line keeps its carriage return.
  EXPECT_EQ(entries[3].rawLine, "//a/e#x /mnt/e SMBFS rw,uid=1#2 0 0 # not cut\r");
  EXPECT_EQ(entries[3].displayName, "//a/e#x (SMBFS)");

  EXPECT_EQ(entries[4].lineIndex, 9);
  EXPECT_EQ(entries[4].mountPoint, "/mnt/f");
  // The raw line keeps its leading tab.
  EXPECT_EQ(entries[4].rawLine, "\t//a/f\t/mnt/f\tcifs\tdefaults\t0\t0");
}

// Commas split the value unless a single backslash escapes them. Backslashes stay in the parts,
// and empty parts are kept. An empty value gives no parts, while "," gives two empty ones.
TEST(FstabRead, SplitOptions) {
  struct Case {
    std::string value;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {",", {"", ""}},
      {"a,,b,", {"a", "", "b", ""}},
      {"username=a\\,b,rw", {"username=a\\,b", "rw"}},
      {"a\\\\,b", {"a\\\\", "b"}},        // an escaped backslash does not escape the comma
      {"rw,x\\", {"rw", "x\\"}},          // a backslash at the very end stays
      {"x\\\xff,y", {"x\\\uFFFD", "y"}},  // invalid bytes come out as U+FFFD, escaped or not
      {"uid=\xc3,ro", {"uid=\uFFFD", "ro"}},
      {"domain=Ünï", {"domain=Ünï"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitFstabOptions(c.value), c.want) << quoted(c.value);
  }
}

// Escaping turns a backslash into two, a comma into "\," and a blank into \040; tabs are left
// alone.
TEST(FstabEscape, BothWays) {
  struct Case {
    std::string plain;
    std::string escaped;
  };
  // Rows that round-trip: escape gives the second column, unescape gives the first back.
  const Case cases[] = {
      {"", ""},
      {"a\\b,c d", "a\\\\b\\,c\\040d"},
      {"  ", "\\040\\040"},
      {"\\\\", "\\\\\\\\"},
      {"\\,", "\\\\\\,"},
      {"\\ ", "\\\\\\040"},
      {"tab\there", "tab\there"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeFstabValue(c.plain), c.escaped) << quoted(c.plain);
    EXPECT_EQ(unescapeFstabValue(c.escaped), c.plain) << quoted(c.escaped);
  }

  // Unescaping alone, as mount(8) reads these too: the blank is resolved first.
  EXPECT_EQ(unescapeFstabValue("\\\\040"), "\\ ");
  EXPECT_EQ(unescapeFstabValue("\\040\\040x"), "  x");
  // Only the full \040 is decoded: a cut-short escape or another octal code is left as written.
  EXPECT_EQ(unescapeFstabValue("\\04"), "\\04");
  EXPECT_EQ(unescapeFstabValue("\\011"), "\\011");
  // So a value holding a backslash and 040 cannot travel through the line,
  // one reason why buildFstabLine refuses backslashes.
  EXPECT_EQ(unescapeFstabValue(escapeFstabValue("a\\040b")), "a\\ b");
}

// A source must start with "//". The server runs to the next slash and the share is the unescaped
// rest, slashes included. An empty server, or a share that is empty or only blanks, gives nothing,
// though the share is not trimmed.
TEST(FstabSource, Split) {
  struct Case {
    std::string source;
    std::optional<CIFSSource> want;
  };
  const Case cases[] = {
      {"//srv/share", CIFSSource{"srv", "share"}},
      {"//srv/share/sub", CIFSSource{"srv", "share/sub"}},
      {"//my\\040server/data", CIFSSource{"my server", "data"}},
      {"//srv/Media\\040Files", CIFSSource{"srv", "Media Files"}},
      {"//srv/\\040x\\040", CIFSSource{"srv", " x "}},  // kept untrimmed
      {"//srv//x", CIFSSource{"srv", "/x"}},
      {"//srv", std::nullopt},
      {"//srv/", std::nullopt},
      {"//srv/\\040", std::nullopt},  // a share name of one blank
      {"srv/share", std::nullopt},
      {"///share", std::nullopt},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"", std::nullopt},
      {"\\\\srv\\share", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitCIFSSource(c.source), c.want) << quoted(c.source);
  }
}

TEST(FstabConfig, OptionsTable) {
  // Wraps the options in a minimal entry with a CIFS source. value_or lets a failed conversion
  // still report the case.
  auto configOf = [](std::vector<std::string> options) {
    FstabMountEntry entry;
    entry.source = "//s/x";
    entry.mountPoint = "/m";
    entry.options = std::move(options);
    auto config = cifsMountConfigFromEntry(entry);
    EXPECT_TRUE(config.has_value());
    return config.value_or(CIFSMountConfig{});
  };

  // Keys match in any case. username, password and credentials are unescaped (\, \040 and \\), but
  // modes are not. "cred" is not credentials, so it stays in otherOptions.
  auto c = configOf({"UID=0", "GiD=wheel", "Domain=HOME", "USERNAME=a\\,b", "Password=p\\040w\\\\d",
                     "credentials=/etc/c\\040d", "File_Mode=0\\640", "dir_mode=0775", "iocharset=utf8",
                     "vers=3.0", "cred=/x"});
  EXPECT_EQ(c.uid, "0");
  EXPECT_EQ(c.gid, "wheel");
  EXPECT_EQ(c.domain, "HOME");
  EXPECT_EQ(c.username, "a,b");
  EXPECT_EQ(c.password, "p w\\d");
  EXPECT_EQ(c.credentialsFile, "/etc/c d");
  EXPECT_EQ(c.fileMode, "0\\640");  // modes are taken as written
  EXPECT_EQ(c.dirMode, "0775");
  EXPECT_TRUE(c.autoMount);
  EXPECT_FALSE(c.readOnly);
  EXPECT_EQ(c.vers, "3.0");
  // mount.cifs's other spellings of the secrets are read too, so that they move into the credentials file.
  c = configOf({"user=x", "pass=y", "workgroup=W"});
  EXPECT_EQ(c.username, "x");
  EXPECT_EQ(c.password, "y");
  EXPECT_EQ(c.domain, "W");
  // Options no setting covers are kept as written, escapes and order included.
  EXPECT_EQ(configOf({"cred=/x", "cache=loose", "x-a=b\\,c", "iocharset=utf8"}).otherOptions,
            (std::vector<std::string>{"cred=/x", "cache=loose", "x-a=b\\,c"}));

  struct Flags {
    std::vector<std::string> options;
    bool readOnly;
    bool autoMount;
  };
  // The last of ro and rw wins, and "ro=1" counts as ro. Once noauto appears, a later "auto" does
  // not turn automatic mounting back on.
  const Flags flags[] = {
      {{}, false, true},
      {{"ro"}, true, true},
      {{"ro", "rw"}, false, true},
      {{"rw", "RO"}, true, true},
      {{"ro=1"}, true, true},
      {{"noauto"}, false, false},
      {{"NoAuto=yes", "auto"}, false, false},
  };
  for (const auto& f : flags) {
    auto got = configOf(f.options);
    EXPECT_EQ(got.readOnly, f.readOnly) << join(f.options, ",");
    EXPECT_EQ(got.autoMount, f.autoMount) << join(f.options, ",");
  }

  // Keys that need a value are ignored without one; a later option wins.
  c = configOf({"uid=5", "uid", "domain=A", "domain=B", "gid="});
  EXPECT_EQ(c.uid, "5");
  EXPECT_EQ(c.domain, "B");
  EXPECT_EQ(c.gid, "");
  // The key is not trimmed.
  EXPECT_EQ(configOf({" uid=5"}).uid, "");

  // A source not starting with "//" gives no settings.
  FstabMountEntry notShare;
  notShare.source = "server:/export";
  EXPECT_FALSE(cifsMountConfigFromEntry(notShare).has_value());
}

TEST(FstabBuild, WorkedExample) {
  // Order is credentials, iocharset=utf8, uid, gid, file_mode, dir_mode, then rw. Blanks in source
  // and mount point become \040. With fsType left unset, the type written is cifs and dump and
  // pass are 0 0.
  auto line = buildFstabLine(workedConfig());
  ASSERT_TRUE(line.has_value()) << line.error().message();
  EXPECT_EQ(*line,
            "//nas/Media\\040Files /mnt/Media\\040Files cifs "
            "credentials=/etc/cifs-credentials/nas-media,iocharset=utf8,uid=homeuser,gid=users,"
            "file_mode=0664,dir_mode=0775,rw 0 0");
  // The credentials text holds username and password unescaped; the domain line is left out
  // because domain is empty.
  EXPECT_EQ(buildCIFSCredentials(workedConfig()), "username=homeuser\npassword=s3cret,pass word\n");
}

TEST(FstabBuild, ReadsBackAndNeverHoldsSecrets) {
  CIFSMountConfig minimal;
  minimal.server = "10.0.0.5";
  minimal.share = "data/sub dir";
  minimal.mountPoint = "/srv/remote data";
  minimal.username = "bob";
  // A password that itself begins "password=" would be caught by the search for that key below.
  minimal.password = "password=hunter2";
  minimal.readOnly = true;
  minimal.autoMount = true;

  CIFSMountConfig full = workedConfig();
  full.server = "my server";
  full.domain = "WORK GROUP";
  full.uid = "1000";
  full.gid = "Ünïcode";
  full.autoMount = false;
  full.readOnly = true;

  for (const auto& config : {workedConfig(), minimal, full}) {
    auto line = buildFstabLine(config);
    ASSERT_TRUE(line.has_value()) << line.error().message();
    SCOPED_TRACE(*line);
    EXPECT_EQ(line->find(config.password), std::string::npos);
    EXPECT_EQ(line->find("username="), std::string::npos);
    EXPECT_EQ(line->find("password="), std::string::npos);
    EXPECT_TRUE(line->ends_with(" 0 0"));

    auto entry = parseFstabMountLine(*line, 7);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->fsType, "cifs");
    auto back = cifsMountConfigFromEntry(*entry);
    ASSERT_TRUE(back.has_value());
    // Everything but user name and password reads back, including the blank server name, the
    // domain with a blank and the non-ASCII group.
    EXPECT_EQ(*back, withoutSecrets(config));
  }

  auto minimalLine = buildFstabLine(minimal);
  ASSERT_TRUE(minimalLine.has_value());
  // With no credentials file, owner, group or modes, only iocharset=utf8 and the ro flag remain.
  // The slash in the share is kept.
  EXPECT_EQ(*minimalLine, "//10.0.0.5/data/sub\\040dir /srv/remote\\040data cifs iocharset=utf8,ro 0 0");
}

TEST(FstabBuild, MountOptionsTable) {
  struct Case {
    const char* name;
    std::function<void(CIFSMountConfig&)> set;
    // vers, seal, sec, cruid and multiuser go before the ro or rw flag. noauto, nofail, _netdev
    // and the x-systemd options go after it, followed by otherOptions in their own order.
    const char* options;  // between "iocharset=utf8," and " 0 0"
  };
  const Case cases[] = {
      {"plain", [](CIFSMountConfig&) {}, "rw"},
      {"mount when first used",
       [](CIFSMountConfig& c) {
         // automount is systemd's mount-on-first-use. It is separate from autoMount, whose false
         // value writes noauto.
         c.automount = true;
         c.idleTimeout = "60";
       },
       "rw,x-systemd.automount,x-systemd.idle-timeout=60"},
      {"don't hold up the boot",
       [](CIFSMountConfig& c) {
         c.noFail = true;
         c.netdev = true;
         c.mountTimeout = "30";
       },
       "rw,nofail,_netdev,x-systemd.mount-timeout=30"},
      {"SMB 3.1.1 encrypted",
       [](CIFSMountConfig& c) {
         c.vers = "3.1.1";
         c.seal = true;
       },
       "vers=3.1.1,seal,rw"},
      {"Kerberos for many users",
       [](CIFSMountConfig& c) {
         c.sec = "krb5";
         c.cruid = "alice";
         c.multiuser = true;
       },
       "sec=krb5,cruid=alice,multiuser,rw"},
      {"every option",
       [](CIFSMountConfig& c) {
         c.readOnly = true;
         c.autoMount = false;
         c.automount = c.noFail = c.netdev = c.seal = true;
         c.idleTimeout = "10min";
         c.mountTimeout = "5";
         c.vers = "3.0";
         c.otherOptions = {"cache=loose", "x-a=b\\,c"};
       },
       "vers=3.0,seal,ro,noauto,nofail,_netdev,x-systemd.automount,x-systemd.idle-timeout=10min,"
       "x-systemd.mount-timeout=5,cache=loose,x-a=b\\,c"},
  };
  for (const auto& c : cases) {
    CIFSMountConfig config;
    config.server = "nas";
    config.share = "media";
    config.mountPoint = "/mnt/media";
    config.autoMount = true;
    c.set(config);
    auto line = buildFstabLine(config);
    ASSERT_TRUE(line.has_value()) << c.name << ": " << line.error().message();
    EXPECT_EQ(*line, fmt::format("//nas/media /mnt/media cifs iocharset=utf8,{} 0 0", c.options)) << c.name;
    // Every option reads back into the same settings.
    auto entry = parseFstabMountLine(*line, 0);
    ASSERT_TRUE(entry.has_value()) << c.name;
    // Each built option must parse back into the same settings, otherOptions included.
    EXPECT_EQ(cifsMountConfigFromEntry(*entry), config) << c.name;
  }
  CIFSMountConfig bad;
  bad.server = "nas";
  bad.share = "media";
  bad.mountPoint = "/m";
  bad.otherOptions = {"a b"};
  // A blank in an extra option or in the idle timeout is refused, since it would split the line's
  // fields.
  EXPECT_FALSE(buildFstabLine(bad).has_value());
  bad.otherOptions.clear();
  bad.idleTimeout = "1 0";
  EXPECT_FALSE(buildFstabLine(bad).has_value());
}

// A line as people write it by hand: smb3 as the type, options in their own
// order, some of them unknown to tarnwick.
TEST(FstabBuild, Smb3LineKeepsItsOtherOptionsByteForByte) {
  // A hand-written line: double blanks between fields, type smb3, and options the settings do not
  // cover.
  constexpr std::string_view kLine =
      "//nas/media  /mnt/media  smb3  credentials=/etc/tarnwick/credentials/nas-media,cache=loose,"
      "x-gvfs-show,actimeo=30,noserverino,vers=3.1.1,nofail,x-gvfs-name=Media\\040Files  0  0";
  auto entry = parseFstabMountLine(kLine, 0);
  ASSERT_TRUE(entry.has_value());
  auto config = cifsMountConfigFromEntry(*entry);
  ASSERT_TRUE(config.has_value());
  // The type is kept as smb3. vers and nofail are taken into settings, and the rest stay in
  // otherOptions in order with their escapes.
  EXPECT_EQ(config->fsType, "smb3");
  EXPECT_EQ(config->vers, "3.1.1");
  EXPECT_TRUE(config->noFail);
  EXPECT_EQ(config->otherOptions, (std::vector<std::string>{"cache=loose", "x-gvfs-show", "actimeo=30",
                                                            "noserverino", "x-gvfs-name=Media\\040Files"}));
  config->readOnly = true;
  // The rebuilt line keeps credentials first and inserts iocharset=utf8 after it. The known
  // options come out in build order, followed by the kept ones.
  auto line = buildFstabLine(*config);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(
      *line,
      "//nas/media /mnt/media smb3 credentials=/etc/tarnwick/credentials/nas-media,iocharset=utf8,"
      "vers=3.1.1,ro,nofail,cache=loose,x-gvfs-show,actimeo=30,noserverino,x-gvfs-name=Media\\040Files 0 0");
}

TEST(FstabAnswers, ServerTypedAsAPathIsSplit) {
  struct Case {
    const char* typed;
    std::optional<CIFSSource> want;
  };
  // Typed answers may use "//" or backslashes. Outer blanks and a trailing separator are dropped,
  // and blanks inside stay as typed without escaping. A missing or empty server or share gives
  // nothing.
  const Case cases[] = {
      {"//nas.example/media", CIFSSource{"nas.example", "media"}},
      {"\\\\nas\\Media Files\\", CIFSSource{"nas", "Media Files"}},
      {" //nas/media/sub/ ", CIFSSource{"nas", "media/sub"}},
      {"nas", std::nullopt},
      {"//nas", std::nullopt},
      {"//nas/", std::nullopt},
      {"///media", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitServerAnswer(c.typed), c.want) << c.typed;
  }
  // A server answer with a slash or only blanks is refused.
  EXPECT_TRUE(checkServerAnswer("nas.example").has_value());
  EXPECT_FALSE(checkServerAnswer("nas/media").has_value());
  EXPECT_FALSE(checkServerAnswer(" ").has_value());
  // The last argument says whether an empty answer is refused; a comma is refused either way.
  EXPECT_FALSE(checkMountAnswer("domain", "a,b", false).has_value());
  EXPECT_TRUE(checkMountAnswer("domain", "", false).has_value());
  EXPECT_FALSE(checkMountAnswer("share name", "", true).has_value());
  // A mode answer with a blank inside is refused.
  EXPECT_FALSE(checkModeAnswer("file permissions", "06 64").has_value());
}

TEST(FstabBuild, SmbfsLineComesBackAsCifs) {
  auto entry = parseFstabMountLine(
      "//nas/old /mnt/old smbfs username=u,password=p,iocharset=latin1,vers=1.0,uid=7,noauto 1 2", 0);
  ASSERT_TRUE(entry.has_value());
  auto config = cifsMountConfigFromEntry(*entry);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->password, "p");
  config->credentialsFile = "/etc/tarnwick/credentials/nas-old";
  // dump and pass "1 2" are not carried into the settings, so the line gets 0 0.
  auto line = buildFstabLine(*config);
  ASSERT_TRUE(line.has_value());
  // The secrets move into the credentials file; the character set and the
  // version the line named stay; the type becomes cifs and dump and pass 0 0.
  EXPECT_EQ(*line,
            "//nas/old /mnt/old cifs credentials=/etc/tarnwick/credentials/nas-old,uid=7,vers=1.0,rw,"
            "noauto,iocharset=latin1 0 0");
}

// mount(8) splits options at every comma, escaped or not, and keeps "\\" as two
// backslashes: such values would reach mount.cifs as other options (a domain
// of "x,password=y" would put a password into /etc/fstab) or as other names.
TEST(FstabBuild, RefusesValuesTheLineCannotCarry) {
  struct Case {
    const char* name;
    void (*change)(CIFSMountConfig&);
    std::string message;
  };
  const Case cases[] = {
      {"comma in domain", [](CIFSMountConfig& c) { c.domain = "HOME,password=x"; },
       "domain \"HOME,password=x\" cannot be written to /etc/fstab: it holds a comma"},
      {"comma in file mode", [](CIFSMountConfig& c) { c.fileMode = "0664,password=x"; },
       "file permissions \"0664,password=x\" cannot be written to /etc/fstab: it holds a comma"},
      {"blank in folder mode", [](CIFSMountConfig& c) { c.dirMode = "07 75"; },
       "folder permissions \"07 75\" cannot be written to /etc/fstab: it holds a blank"},
      {"comma in credentials path", [](CIFSMountConfig& c) { c.credentialsFile = "/etc/a,b"; },
       "credentials file \"/etc/a,b\" cannot be written to /etc/fstab: it holds a comma"},
      {"comma in share", [](CIFSMountConfig& c) { c.share = "a,b"; },
       "share name \"a,b\" cannot be written to /etc/fstab: it holds a comma"},
      {"backslash in mount folder", [](CIFSMountConfig& c) { c.mountPoint = "/mnt/a\\b"; },
       "mount folder \"/mnt/a\\\\b\" cannot be written to /etc/fstab: it holds a backslash"},
      {"tab in owner", [](CIFSMountConfig& c) { c.uid = "a\tb"; },
       "owner \"a\\tb\" cannot be written to /etc/fstab: it holds a control character"},
      {"line feed in group", [](CIFSMountConfig& c) { c.gid = "a\nb"; },
       "group \"a\\nb\" cannot be written to /etc/fstab: it holds a control character"},
      {"no-break space in share", [](CIFSMountConfig& c) { c.share = "a\u00A0b"; },
       "share name \"a\\u00a0b\" cannot be written to /etc/fstab: it holds white space other than a blank"},
      {"invalid UTF-8 in server", [](CIFSMountConfig& c) { c.server = "n\xff"; },
       "server name \"n\\xff\" cannot be written to /etc/fstab: it holds bytes that are not UTF-8"},
      {"slash in server", [](CIFSMountConfig& c) { c.server = "a/b"; },
       "server name \"a/b\" cannot be written to /etc/fstab: it holds a slash"},
      {"empty server", [](CIFSMountConfig& c) { c.server = ""; }, "server name is empty"},
      {"blank share", [](CIFSMountConfig& c) { c.share = "  "; }, "share name is empty"},
      {"empty mount folder", [](CIFSMountConfig& c) { c.mountPoint = ""; }, "mount folder is empty"},
  };
  for (const auto& c : cases) {
    auto config = workedConfig();
    c.change(config);
    auto line = buildFstabLine(config);
    // On an unexpected success the built line is printed, so dereferencing is valid there.
    ASSERT_FALSE(line.has_value()) << c.name << ": " << *line;
    EXPECT_EQ(line.error().message(), c.message) << c.name;
  }

  // The secrets themselves are never checked: they do not go into the line.
  auto config = workedConfig();
  // A comma, tab or backslash in the secrets passes, since they go only to the credentials file.
  config.username = "a,b\\c";
  config.password = "x\ty,z\\";
  EXPECT_TRUE(buildFstabLine(config).has_value());
}

TEST(FstabUpdate, AddReplaceRemove) {
  struct Case {
    const char* name;
    std::string contents;
    std::string line;
    int index;
    std::string want;
  };
  // Any negative index appends, adding a line feed first when the last line lacks one. An empty
  // line removes the line at the index. A written line always ends in "\n", even in a CRLF file,
  // while other lines keep their endings.
  const Case cases[] = {
      {"add to empty text", "", "L", -1, "L\n"},
      {"add after a last line without line feed", "a\nb", "L", -1, "a\nb\nL\n"},
      {"add after a final line feed", "a\n", "L", -5, "a\nL\n"},
      {"add after a blank last line", "a\n\n", "L", -1, "a\n\nL\n"},
      {"replace first", "a\nb\nc\n", "L", 0, "L\nb\nc\n"},
      {"replace last without line feed", "a\nb", "L", 1, "a\nL\n"},
      {"remove first", "a\nb\nc\n", "", 0, "b\nc\n"},
      {"remove last", "a\nb\nc\n", "", 2, "a\nb\n"},
      {"remove only line, final line feed", "a\n", "", 0, "\n"},
      {"remove only line, no final line feed", "a", "", 0, ""},
      {"remove the empty line of a lone line feed", "\n", "", 0, "\n"},
      {"remove the last line after a blank line", "\nx", "", 1, "\n"},
      {"CRLF: other lines keep their carriage return", "a\r\nold\r\nc\r\n", "L", 1, "a\r\nL\nc\r\n"},
      {"CRLF: remove", "a\r\nold\r\nc\r\n", "", 1, "a\r\nc\r\n"},
  };
  for (const auto& c : cases) {
    auto got = updateFstabContents(c.contents, c.line, c.index);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(FstabUpdate, RefusesWithoutText) {
  struct Case {
    std::string contents;
    std::string line;
    int index;
    std::string message;
  };
  // The empty piece after a final line feed is not a line, so in "a\nb\n" only indices 0 and 1
  // exist.
  const Case cases[] = {
      {"a\nb\n", "L", 2, "mount entry line 2 is out of range"},  // the piece after the final line feed
      {"a\nb", "", 2, "mount entry line 2 is out of range"},
      {"", "", 0, "mount entry line 0 is out of range"},
      {"a\n", "L", 99, "mount entry line 99 is out of range"},
      {"a\n", "L\nextra", 0, "a mount entry line cannot hold a line feed"},
      {"a\n", "L\n", -1, "a mount entry line cannot hold a line feed"},
  };
  for (const auto& c : cases) {
    auto got = updateFstabContents(c.contents, c.line, c.index);
    ASSERT_FALSE(got.has_value()) << quoted(c.contents) << " " << c.index;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(FstabUpdate, CheckLineUnchanged) {
  const std::string listed = "# x\n//a/b /m cifs rw 0 0\r\n//a/c /n cifs rw 0 0\n";
  auto entries = parseCIFSMountEntries(listed);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_TRUE(checkFstabLineUnchanged(listed, e.lineIndex, e.rawLine).has_value()) << e.rawLine;
  }
  // An index of -1 has nothing to compare and passes, as appends need.
  EXPECT_TRUE(checkFstabLineUnchanged(listed, -1, "").has_value());

  // Another program put a line above the entries: index 1 now names a comment.
  const std::string moved = "# added by hand\n" + listed;
  // Index 1 of the moved text is "# x", which no longer equals the raw line read earlier. The
  // error carries kFstabChanged.
  auto changed = checkFstabLineUnchanged(moved, entries[0].lineIndex, entries[0].rawLine);
  ASSERT_FALSE(changed.has_value());
  EXPECT_TRUE(is(changed.error(), kFstabChanged));
  EXPECT_EQ(changed.error().message(), "/etc/fstab changed since it was read");

  // The carriage return is part of the line: a file rewritten with LF ends counts as changed.
  EXPECT_FALSE(checkFstabLineUnchanged("# x\n//a/b /m cifs rw 0 0\n", 1, entries[0].rawLine).has_value());

  auto gone = checkFstabLineUnchanged("# x\n", entries[1].lineIndex, entries[1].rawLine);
  ASSERT_FALSE(gone.has_value());
  // An index past the end reports out of range rather than changed.
  EXPECT_EQ(gone.error().message(), "mount entry line 2 is out of range");
}

TEST(FstabCredentials, BothWays) {
  CIFSMountConfig c;
  c.username = "bob";
  c.password = "p=a ss#;\\";
  c.domain = "HOME";
  const std::string text = buildCIFSCredentials(c);
  // Values are written raw, with no escaping. The domain line appears only when domain is set.
  EXPECT_EQ(text, "username=bob\npassword=p=a ss#;\\\ndomain=HOME\n");
  EXPECT_EQ(parseCIFSCredentials(text), (CIFSCredentials{"bob", "p=a ss#;\\", "HOME"}));

  c.domain.clear();
  EXPECT_EQ(buildCIFSCredentials(c), "username=bob\npassword=p=a ss#;\\\n");
  c.username.clear();
  c.password.clear();
  EXPECT_EQ(buildCIFSCredentials(c), "username=\npassword=\n");

  struct Case {
    std::string text;
    CIFSCredentials want;
  };
  // Parsing strips one carriage return per line, so "b\r\r" gives "b\r". A later key wins, and
  // comments and lines without '=' are skipped. Keys match only in lower case with no leading
  // blank, and values are not trimmed.
  const Case cases[] = {
      {"", {}},
      {"username=a\r\npassword=b\r\r\ndomain=\r\n", {"a", "b\r", ""}},
      {"# comment\nnoequals\nusername=a\nusername=later\n", {"later", "", ""}},
      {"password= spaced \nUsername=upper\n user=x\n", {"", " spaced ", ""}},
      {"domain=D", {"", "", "D"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(parseCIFSCredentials(k.text), k.want) << quoted(k.text);
  }
}

class FstabFiles : public ::testing::Test {
 protected:
  // Each test gets its own folder named by process and test. It is removed first in case an
  // earlier run left it behind.
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("tarnwick-fstab-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    auto path = (dir_ / name).string();
    // Binary mode keeps "\r\n" as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path dir_;
};

using support::havePrograms;
using support::runCommand;

std::string replaceAllForTest(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// util-linux's findmnt reads the file with libmount, as mount(8) and systemd do.
TEST_F(FstabFiles, FindmntAcceptsWrittenText) {
  // Without findmnt the test is skipped, unless TARNWICK_REQUIRE_E2E is "1", which turns the skip
  // into a failure.
  if (!havePrograms({"findmnt"})) {
    const char* require = std::getenv("TARNWICK_REQUIRE_E2E");
    if (require != nullptr && std::string(require) == "1") {
      FAIL() << "findmnt is missing (install util-linux)";
    }
    GTEST_SKIP() << "findmnt is missing (install util-linux)";
  }
  // Real mount folders, so that --verify checks the lines and not the missing targets.
  std::vector<CIFSMountConfig> configs(3, workedConfig());
  configs[0].mountPoint = (dir_ / "Media Files").string();
  configs[1].server = "backup host";
  configs[1].share = "nightly/sub dir";
  configs[1].mountPoint = (dir_ / "nightly").string();
  configs[1].domain = "WORK";
  configs[1].readOnly = true;
  configs[1].autoMount = false;
  configs[2].mountPoint = (dir_ / "plain").string();
  configs[2].uid.clear();
  configs[2].gid.clear();
  configs[2].fileMode.clear();
  configs[2].dirMode.clear();
  configs[2].credentialsFile.clear();

  // A CRLF comment, a non-CIFS line, a blank and an old CIFS line with inline secrets. Together
  // with the three appends that makes four CIFS entries.
  std::string text =
      "# /etc/fstab: static file system information.\r\n"
      "proc /proc proc defaults 0 0\n"
      "\n"
      "//old/x " +
      (dir_ / "old").string() + " cifs username=u,password=p 0 0\n";
  fs::create_directories(dir_ / "old");
  for (const auto& config : configs) {
    fs::create_directories(config.mountPoint);
    auto line = buildFstabLine(config);
    ASSERT_TRUE(line.has_value()) << line.error().message();
    // An index of -1 appends each built line at the end.
    auto next = updateFstabContents(text, *line, -1);
    ASSERT_TRUE(next.has_value());
    text = *next;
  }
  // Replace one line and remove another, as edits and deletions do.
  auto entries = parseCIFSMountEntries(text);
  ASSERT_EQ(entries.size(), 4u);
  auto edited = workedConfig();
  edited.mountPoint = (dir_ / "old").string();
  auto editedLine = buildFstabLine(edited);
  ASSERT_TRUE(editedLine.has_value());
  // Each edit is checked against the raw line first. Replacing keeps the line count, so
  // entries[3]'s index still names its line afterwards.
  ASSERT_TRUE(checkFstabLineUnchanged(text, entries[0].lineIndex, entries[0].rawLine).has_value());
  text = updateFstabContents(text, *editedLine, entries[0].lineIndex).value();
  ASSERT_TRUE(checkFstabLineUnchanged(text, entries[3].lineIndex, entries[3].rawLine).has_value());
  text = updateFstabContents(text, "", entries[3].lineIndex).value();
  // Lines the edits did not touch keep their carriage return.
  EXPECT_TRUE(
      text.starts_with("# /etc/fstab: static file system information.\r\nproc /proc proc defaults 0 0\n\n"));

  auto path = write("fstab", text);
  // --verify reads the file with libmount and reports parse errors. Real mount folders keep
  // missing targets from raising warnings.
  auto verify = runCommand({"findmnt", "--verify", "--verbose", "--tab-file", path});
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find("Success, no errors or warnings detected"), std::string::npos)
      << verify.output;
  EXPECT_EQ(verify.output.find("parse error"), std::string::npos) << verify.output;

  // libmount reads back the same targets, sources and options as we do, and
  // no password or user name reaches mount.cifs.
  auto list = runCommand({"findmnt", "--tab-file", path, "--types", "cifs", "--raw", "--noheadings",
                          "--output", "SOURCE,TARGET,OPTIONS"});
  ASSERT_EQ(list.status, 0) << list.output;
  std::string want;
  // The expected rows use the unescaped server, share and mount point, while the options stay as
  // the parser read them, escapes included.
  for (const auto& entry : parseCIFSMountEntries(text)) {
    auto config = cifsMountConfigFromEntry(entry);
    ASSERT_TRUE(config.has_value());
    // findmnt --raw shows a blank as \x20.
    auto raw = [](const std::string& s) { return replaceAllForTest(s, " ", "\\x20"); };
    want += raw("//" + config->server + "/" + config->share) + " " + raw(config->mountPoint) + " " +
            join(entry.options, ",") + "\n";
  }
  EXPECT_EQ(list.output, want);
  // The old line with inline secrets was replaced, so neither key reaches libmount.
  EXPECT_EQ(list.output.find("password"), std::string::npos);
  EXPECT_EQ(list.output.find("username"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
