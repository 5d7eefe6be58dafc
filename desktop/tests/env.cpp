/*
 * Hands googletest an environment object during static initialisation, before main runs.
 */
#include <gtest/gtest.h>

#include "test_server_trust.hpp"

namespace {
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new tessary::test::TestServerTrust);
}  // namespace
