#pragma once
// A scratch folder of a test: made fresh under /tmp and
// removed with everything in it when it goes, on every way out of the test
// (a failed ASSERT returns early, and the folder still goes).

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/tarnwick-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      // Searchable by others, so that tests can look at it as another account.
      ::chmod(path_.c_str(), 0755);
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace tarnwick::test
