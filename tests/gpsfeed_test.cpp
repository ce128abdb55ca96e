#include <gtest/gtest.h>
TEST(GpsFeed, Placeholder) {}
