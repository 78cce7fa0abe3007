/*
 * Checks http::clean_path against fixed cases and shows that a clean path comes back unchanged.
 */
#include "http/path_cleaning.hpp"

#include <gtest/gtest.h>

namespace {

// Adds a leading slash, merges repeated slashes, drops "." and resolves "..", never going above
// the root. A trailing slash is kept, while "..." and percent escapes are left as they are.
TEST(PathCleaning, CanonicalForms) {
  const struct {
    const char* path;
    const char* cleaned;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"print", "/print"},
      {"/print", "/print"},
      {"//print", "/print"},
      {"/a//b///c", "/a/b/c"},
      {"/x/../print", "/print"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/./b/.", "/a/b"},
      {"/./", "/"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/../..", "/"},
      {"/print/", "/print/"},
      {"//", "/"},
      {"/a/...", "/a/..."},
      {"/.a/b./..b", "/.a/b./..b"},
      {"/%2e%2e/print", "/%2e%2e/print"},
      {"a/../../b/", "/b/"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::clean_path(c.path), c.cleaned) << c.path;
}

TEST(PathCleaning, CleanPathsAreFixedPoints) {
  for (const char* p : {"/", "/print", "/a/b/", "/a b/%41"}) EXPECT_EQ(http::clean_path(p), p);
}

}  // namespace
