// The main of every test program: no SIGPIPE (a peer closing a socket must be an error value, not
// a killed process), and a private home so no test reaches the real one.
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  static tessary::test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() / ".cache").c_str(), 1);
  ::setenv("TESSARY_CONFIG_DIR", (home.path() / "tessary-config").c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
