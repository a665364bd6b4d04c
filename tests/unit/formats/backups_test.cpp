/*
 * Tests the backup stamp reader, its UTC formatter and the lister that picks one file's backups
 * out of a folder's names. parseBackupStamp takes only a whole YYYYMMDDTHHMMSSZ stamp that names a
 * real date and time, and returns seconds since the epoch. formatBackupTime turns such a count
 * back into text. backupNamesOf uses the same stamps to order a file's backups newest first.
 */
#include "formats/backups.hpp"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

TEST(BackupStamp, ReadsUTCStampsAndRefusesOtherText) {
  EXPECT_EQ(parseBackupStamp("20250314T090502Z"), std::time_t{1741943102});
  EXPECT_EQ(parseBackupStamp("19700101T000000Z"), std::time_t{0});
  EXPECT_EQ(parseBackupStamp("20240229T235959Z"), std::time_t{1709251199});  // leap day
  // Refused, in order: empty, no Z, a space for the T, a letter among the digits, 29 February of a
  // common year, month 13, day 0, hour 24, minute 60, and a character after the Z.
  for (const char* bad :
       {"", "20250314T090502", "20250314 090502Z", "2025031XT090502Z", "20250229T000000Z", "20251301T000000Z",
        "20250100T000000Z", "20250314T240000Z", "20250314T096000Z", "20250314T090502Z0"}) {
    EXPECT_FALSE(parseBackupStamp(bad)) << bad;
  }
}

TEST(BackupStamp, FormatsForPeopleInUTC) {
  EXPECT_EQ(formatBackupTime(1741943102), "2025-03-14 09:05:02 UTC");
}

// Names that only start with the file's name, or that merely hold it, do not count; a tilde after
// the stamp is kept.
TEST(BackupNames, OnlyThisFilesBackupsNewestFirstSuffixesAfterTheirSecond) {
  const std::vector<std::string> names{
      "smb.conf",
      "smb.conf.bak.20250101T000000Z",
      "smb.conf.bak.20250314T090502Z",
      "smb.conf.bak.20250314T090502Z.2",
      "smb.conf.bak.20250314T090502Z.10",
      "smb.conf.bak.20250201T120000Z~",
      "smb.conf.bak.20250314T0905Z",     // too short
      "smb.conf.bak.202503140T90502Z",   // not a stamp
      "smb.conf.bak.20250314T090502Z7",  // a digit cannot start a suffix
      "other.conf.bak.20250314T090502Z",
      "xsmb.conf.bak.20250314T090502Z",
  };
  std::vector<std::string> found;
  for (const BackupName& backup : backupNamesOf("smb.conf", names)) {
    found.push_back(backup.name);
  }
  // Backups with one stamp sort by their suffix as a number, so .10 comes before .2 and the bare
  // name comes last.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "smb.conf.bak.20250314T090502Z.10",
                       "smb.conf.bak.20250314T090502Z.2",
                       "smb.conf.bak.20250314T090502Z",
                       "smb.conf.bak.20250201T120000Z~",
                       "smb.conf.bak.20250101T000000Z",
                   }));
  // The first entry's time is its stamp's value, the same one the first test reads.
  EXPECT_EQ(backupNamesOf("smb.conf", names).front().time, std::time_t{1741943102});
}

}  // namespace
}  // namespace tarnwick::test
