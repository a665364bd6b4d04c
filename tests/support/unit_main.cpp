// The unit test programs' entry. Run as root, a unit test could reach this
// machine's own files by a default path it forgot to replace (a rule written
// to /etc/tmpfiles.d, say), so each program runs again in a mount namespace of
// its own in which /etc is read-only: such a test then fails instead of
// changing the machine. Listing the tests needs no namespace, and where
// namespaces cannot be made (a container without the right) the program runs
// as it is.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kVariable = "TARNWICK_READONLY_ETC";

bool listingOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
      return true;
    }
  }
  return false;
}

// Runs this program again through sh: in a namespace with /etc read-only when
// unshare works, as it is otherwise (saying so in the variable).
int runAgainWithReadOnlyEtc(int argc, char** argv) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    std::perror("readlink /proc/self/exe");
    return 1;
  }
  self[length] = '\0';
  const char* script =
      "if unshare --mount --propagation private true 2>/dev/null; then\n"
      "  exec unshare --mount --propagation private /bin/sh -c "
      "'mount --bind /etc /etc && mount -o remount,bind,ro /etc && exec \"$@\"' sh \"$@\"\n"
      "fi\n"
      "TARNWICK_READONLY_ETC=unavailable exec \"$@\"\n";
  std::vector<char*> args{const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                          const_cast<char*>("sh"), self};
  for (int i = 1; i < argc; ++i) {
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  ::setenv(kVariable, "1", 1);
  ::execv("/bin/sh", args.data());
  std::perror("exec /bin/sh");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* state = std::getenv(kVariable);
  if (state == nullptr && ::geteuid() == 0 && !listingOnly(argc, argv)) {
    return runAgainWithReadOnlyEtc(argc, argv);
  }
  if (state != nullptr && std::strcmp(state, "1") == 0) {
    struct statvfs etc{};
    if (::statvfs("/etc", &etc) != 0 || (etc.f_flag & ST_RDONLY) == 0) {
      std::fprintf(stderr, "/etc is not read-only in this namespace: refusing to run as root\n");
      return 1;
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
