/*
 * Drives the permissions screen of a share with scripted keystrokes and checks what it prints and
 * what it leaves in the parsed Document. Each TestApp replays its key string, editPermissions
 * works on the named section, and the checks read the output and the serialized text.
 */
#include "workflows/permissions.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(PermissionsScreen, WindowsPermissionsSwitchInMemoryAndNameWhatFightsThem) {
  TempDir dir;
  Document doc = *parseConfig("[docs]\n   path = " + dir.path() +
                              "\n   vfs objects = recycle\n   inherit permissions = yes\n");
  // On, then off again, back.
  TestApp t("wwb");
  // Two toggles undo each other, so vfs objects is back to recycle alone and no map acl inherit
  // line is left.
  ASSERT_TRUE(editPermissions(t.app, doc, "docs", ParameterTable()));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "managed from Windows")) << out;
  EXPECT_TRUE(contains(out, "inherit permissions = yes copies")) << out;
  EXPECT_TRUE(contains(out, "Windows permissions are off")) << out;
  EXPECT_TRUE(contains(doc.serialize(), "vfs objects = recycle\n")) << doc.serialize();
  EXPECT_FALSE(contains(doc.serialize(), "map acl inherit")) << doc.serialize();
  // A single w turns Windows permissions on: acl_xattr is appended after the existing recycle
  // module and map acl inherit = yes is added.
  TestApp on("wb");
  ASSERT_TRUE(editPermissions(on.app, doc, "docs", ParameterTable()));
  EXPECT_TRUE(contains(doc.serialize(), "vfs objects = recycle acl_xattr\n")) << doc.serialize();
  EXPECT_TRUE(contains(doc.serialize(), "map acl inherit = yes\n")) << doc.serialize();
}

TEST(PermissionsScreen, WithoutTheirToolsTheScreensSaySoInOneLine) {
  TempDir dir;
  Document doc = *parseConfig("[docs]\n   path = " + dir.path() + "\n");
  // Share access, the Windows view; back.
  TestApp t("svb");
  ASSERT_TRUE(editPermissions(t.app, doc, "docs", ParameterTable()));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "sharesec is not installed")) << out;
  EXPECT_TRUE(contains(out, "smbcacls is not installed")) << out;
  // Missing tools are reported without running anything, so the fake runner records no command
  // lines.
  EXPECT_TRUE(t.runner->lines.empty()) << join(t.runner->lines, "\n");
}

}  // namespace
}  // namespace tarnwick::test
