// The end-to-end tests' entry. As root they make accounts, sudoers rules and
// Samba files, so the whole program runs again inside a private copy of /etc
// (tests/private-etc.sh) before any test starts: nothing reaches this
// machine's /etc, and suites running side by side never meet each other's
// accounts. Listing the tests needs no copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool listingOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* marker = std::getenv("TARNWICK_PRIVATE_ETC");
  if (marker == nullptr && ::geteuid() == 0 && !listingOnly(argc, argv)) {
    // The path of this program: "/proc/self/exe" would name bash by then.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
      std::perror("readlink /proc/self/exe");
      return 1;
    }
    self[length] = '\0';
    std::vector<char*> args;
    args.push_back(const_cast<char*>("bash"));
    args.push_back(const_cast<char*>(TARNWICK_PRIVATE_ETC_SCRIPT));
    args.push_back(self);
    for (int i = 1; i < argc; ++i) {
      args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    ::execvp("bash", args.data());
    std::perror("exec bash " TARNWICK_PRIVATE_ETC_SCRIPT);
    return 1;
  }
  if (marker != nullptr && ::access((std::string("/etc/") + marker).c_str(), F_OK) != 0) {
    std::fprintf(stderr, "the private copy of /etc is not bound over /etc: refusing to run as root\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
