// The screens an administrator lives in, at 80x24: the server menu's rows,
// the share form straight from "Add share", and reports read whole.
#include "harness.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {
namespace {

Options at80x24(const std::filesystem::path& config) {
  Options options;
  options.args = {"-config", config.string()};
  options.cols = 80;
  options.rows = 24;
  return options;
}

TEST(ScreensE2E, AddShareAsksTheShareNameAtOnce) {
  ScratchDir dir("tarnwick-screens");
  const auto config = dir.path() / "smb.conf";
  writeText(config, "[global]\n   workgroup = WORKGROUP\n");
  Terminal term(at80x24(config));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "a"));
  ASSERT_TRUE(term.waitForText("Share name")) << term.dump();
  ASSERT_TRUE(term.waitForQuiet());
  EXPECT_TRUE(term.find("Enter A Value")) << term.dump();
  EXPECT_EQ(term.output().find("Kind Of Share"), std::string::npos) << "no dialogue before the form";
  term.sendKey("esc");
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 1);
  EXPECT_EQ(term.stderrText(), "cancelled\n");
}

}  // namespace
}  // namespace tarnwick::e2e
