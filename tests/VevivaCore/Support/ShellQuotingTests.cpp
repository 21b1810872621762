#include "VevivaCore/Support/ShellQuoting.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(ShellQuoting, BothFormsQuoteEverySingleQuote) {
    struct Case {
        std::string text, backslashed, doubleQuoted;
    } cases[] = {
        {"", "''", "''"},
        {"plain", "'plain'", "'plain'"},
        {"it's", "'it'\\''s'", "'it'\"'\"'s'"},
        {"/Users/a b/App Support", "'/Users/a b/App Support'", "'/Users/a b/App Support'"},
        {"$(rm -rf ~) `x` \"y\" \\n", "'$(rm -rf ~) `x` \"y\" \\n'", "'$(rm -rf ~) `x` \"y\" \\n'"},
        {"''", "''\\'''\\'''", "''\"'\"''\"'\"''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::quoteWithBackslashedQuotes(c.text), c.backslashed) << c.text;
        EXPECT_EQ(shell::quoteWithDoubleQuotedQuotes(c.text), c.doubleQuoted) << c.text;
    }
}
