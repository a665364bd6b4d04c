#include "formats/mountinfo.hpp"

#include <gtest/gtest.h>

#include "base/file.hpp"

namespace tarnwick::test {

TEST(MountInfo, ReadsTheFixture) {
  auto text = readFile(std::string(TARNWICK_TEST_DATA) + "/mountinfo/client.txt");
  ASSERT_TRUE(text.has_value());
  const auto mounts = parseMountInfo(*text);
  // The line without " - " and its three fields is skipped.
  ASSERT_EQ(mounts.size(), 10U);
  EXPECT_EQ(mounts[4], (MountInfoEntry{"/mnt/media", "cifs", "//nas/media"}));
  // Optional fields ("master:3") before the separator are passed over; blanks come back.
  EXPECT_EQ(mounts[6], (MountInfoEntry{"/mnt/Media Files", "smb3", "//nas/Media Files"}));
  EXPECT_EQ(mounts[7].fsType, "ext4");

  struct Case {
    const char* folder;
    MountState state;
  };
  const Case cases[] = {
      {"/mnt/media", MountState::Mounted},              // cifs over its automount
      {"/mnt/media/", MountState::Mounted},             // the folder as the user typed it
      {"/mnt/backup", MountState::WaitingForFirstUse},  // automount not used yet
      {"/mnt/Media Files", MountState::Mounted},        // smb3
      {"/mnt/old", MountState::NotMounted},             // something else mounted over the share
      {"/mnt/nothing", MountState::NotMounted},
      {"/mnt", MountState::NotMounted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mountStateOf(mounts, c.folder), c.state) << c.folder;
  }
}

TEST(MountInfo, Escapes) {
  EXPECT_EQ(unescapeMountInfoField("a\\040b\\011c\\012d\\134e"), "a b\tc\nd\\e");
  // Not an octal escape: kept as written, a short one at the end too.
  EXPECT_EQ(unescapeMountInfoField("a\\09b\\04"), "a\\09b\\04");
  EXPECT_EQ(unescapeMountInfoField("\\777"), "\\777");
  EXPECT_TRUE(parseMountInfo("").empty());
  EXPECT_TRUE(parseMountInfo("1 2 3 4 /m opts - cifs\n").empty());
}

}  // namespace tarnwick::test
