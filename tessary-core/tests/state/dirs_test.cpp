/*
 * Checks with one test that resolving gives the folder which ScopedConfigDir has set up.
 */
#include <gtest/gtest.h>

#include "config.hpp"
#include "test_support.hpp"

namespace tessary {
namespace {

TEST(TessaryDirs, UsesTheConfiguredFolder) {
  test::ScopedConfigDir cfg;
  auto dirs = config::TessaryDirs::resolve();
  ASSERT_TRUE(dirs) << dirs.error();
  EXPECT_EQ(dirs->path(), cfg.path());
}

}  // namespace
}  // namespace tessary
