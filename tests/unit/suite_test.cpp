/*
 * Checks that a ladder up to 8 has four rungs.
 */
#include "suite/v2/suite.hpp"

#include <gtest/gtest.h>

TEST(Suite, Placeholder) { EXPECT_EQ(suite::v2::ladder_concurrencies(8).size(), 4u); }
