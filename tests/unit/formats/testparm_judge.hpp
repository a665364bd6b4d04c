#pragma once
// Samba's parameter table as saved from testparm 4.17, and Samba's testparm as
// the judge of what the formats produce: skipped when it is not installed,
// unless TARNWICK_REQUIRE_E2E=1 demands it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "formats/samba_params.hpp"
#include "support/command.hpp"
#include "support/scratch.hpp"

namespace tarnwick::test {

// The table read from tests/data/testparm/show-all-parameters-4.17.txt.
inline const ParameterTable& savedParameterTable() {
  static const ParameterTable table = [] {
    auto text = readFile(std::string(TARNWICK_TEST_DATA) + "/testparm/show-all-parameters-4.17.txt");
    EXPECT_TRUE(text.has_value());
    auto parsed = parseParameterTable(text.value_or(""));
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().message());
    return parsed.value_or(ParameterTable());
  }();
  return table;
}

class TestparmJudge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (support::havePrograms({"testparm"})) {
      return;
    }
    const char* require = std::getenv("TARNWICK_REQUIRE_E2E");
    if (require != nullptr && std::string(require) == "1") {
      FAIL() << "testparm is missing (install samba)";
    }
    GTEST_SKIP() << "testparm is missing (install samba); skipping the Samba checks";
  }

  // A file of this text in the test's scratch folder, which goes with the test.
  std::string writeConf(const std::string& name, const std::string& text) {
    const std::string path = scratch_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // testparm -s on a file; the report on standard output, warnings dropped.
  static support::CommandResult load(const std::string& path) {
    return support::runCommand({"testparm", "-s", "--suppress-prompt", path}, "", support::Stderr::Dropped);
  }

  TempDir scratch_;

  // The value Samba reads for one parameter of one section, defaults included.
  static std::string valueOf(const std::string& path, const std::string& section,
                             const std::string& parameter) {
    auto result = support::runCommand({"testparm", "-s", "--suppress-prompt", "--section-name=" + section,
                                       "--parameter-name=" + parameter, path},
                                      "", support::Stderr::Dropped);
    std::string out = result.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
      out.pop_back();
    }
    return out;
  }
};

}  // namespace tarnwick::test
