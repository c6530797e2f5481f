#include <gtest/gtest.h>

#include "text.h"

using namespace quarn;

TEST(Text, PadsTrimsAndMatchesNames) {
    text_t t("Temperature");
    EXPECT_EQ(t.field().size(), 128u);
    EXPECT_EQ(t.trimmed(), "Temperature");
    EXPECT_EQ(t.field()[127], ' ');
    EXPECT_TRUE(samename("Min FreeSurf  ", "min freesurf"));
    EXPECT_FALSE(samename("Min FreeSurf", "Max FreeSurf"));
    EXPECT_EQ(pad("ab", 4), "ab  ");
    text_t longtext(std::string(200, 'x'));
    EXPECT_EQ(longtext.trimmed().size(), 128u);
}
