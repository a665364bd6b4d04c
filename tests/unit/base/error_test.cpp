/*
 * Tests `Error`: `wrap` chains messages with ": " and keeps the identity of a sentinel such as
 * `kCancelled`, so `is` matches it through wraps and copies while equal text alone does not.
 * Errors made from errno read as lower-case system text and answer `isNotExist` or `isPermission`.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/file.hpp"

namespace tarnwick {
namespace {

TEST(Error, WrapKeepsCauseAndIdentity) {
  Error inner = Error::wrap("create user bob", kCancelled);
  Error outer = Error::wrap("add share", inner);
  EXPECT_EQ(outer.message(), "add share: create user bob: cancelled");
  EXPECT_TRUE(is(outer, kCancelled));
  EXPECT_FALSE(is(Error("cancelled"), kCancelled));  // identity, not text
  Error copy = outer;
  EXPECT_TRUE(is(copy, kCancelled));
}

TEST(Error, SystemKinds) {
  Error notFound = Error::system("open", "/etc/fstab", ENOENT);
  EXPECT_EQ(notFound.message(), "open /etc/fstab: no such file or directory");
  EXPECT_TRUE(isNotExist(Error::wrap("read config", notFound)));
  EXPECT_FALSE(isPermission(notFound));
  EXPECT_TRUE(isNotExist(Error::wrap("read config", kNotExist)));
  EXPECT_EQ(Error::wrap("read config", kNotExist).message(), "read config: file does not exist");

  EXPECT_TRUE(isPermission(Error::system("open", "/x", EACCES)));
  EXPECT_TRUE(isPermission(Error::wrap("chown", Error::fromErrno(EPERM))));
  EXPECT_TRUE(isPermission(kPermissionDenied));
  EXPECT_EQ(Error::fromErrno(EACCES).message(), "permission denied");
}

// `readFile` names the failing step: a missing file fails at open, while `/` opens and then fails
// at read.
TEST(ReadFile, ReportsOperationAndPath) {
  auto missing = readFile("/nonexistent/tarnwick");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open /nonexistent/tarnwick: no such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));

  auto dir = readFile("/");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "read /: is a directory");
}

}  // namespace
}  // namespace tarnwick
