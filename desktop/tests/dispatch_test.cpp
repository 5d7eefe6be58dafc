// Dispatch by exact name, argument refusals, the synchronous commands and exactly one answer.
#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "test_support.hpp"

namespace tessary::desktop::test {
namespace {

TEST(Dispatch, OnlyExactNamesAreCommands) {
  FakeShell shell;
  for (const char* name : {"Save_secret", "save_secret ", " save_secret", "save_secre", "123456789",
                           "123456789012345678901", "pins", "", "get_device_name_"}) {
    EXPECT_FALSE(shell.start(name, "{}")) << name;
  }
  EXPECT_TRUE(is_command("get_device_name"));
  EXPECT_TRUE(is_synchronous("save_secret"));
  EXPECT_FALSE(is_synchronous("pins_all"));
  EXPECT_EQ(not_found_text("Save_secret"), "command Save_secret not found");
}

}  // namespace
}  // namespace tessary::desktop::test
