#include <string>
#include <utility>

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

// Names are looked up in small letters: only the ASCII capitals change, so a
// unit or name holding other bytes (UTF-8 degree sign, digits) keeps them.
TEST(Text, LowercaseChangesOnlyAsciiCapitals) {
    const std::pair<std::string, std::string> cases[] = {
        {"Temperature Homologous", "temperature homologous"},
        {"", ""},
        {"FREESURF2 [m a-1]", "freesurf2 [m a-1]"},
        {"already small", "already small"},
        {"AZ@[`{", "az@[`{"},  // the neighbours of 'A'..'Z' in ASCII stay
        {"\xc2\xb0" "C", "\xc2\xb0" "c"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(lowercase(in), want) << in;
}
