// JSON text from outside: nesting, NUL bytes and numbers.
#include "Platform/JsonText.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(JsonText, NestingNulsAndNumbers) {
    // Without a second argument the limit is 1000 levels, and exactly 1000 still passes.
    EXPECT_FALSE(jsontext::nestsDeeperThan(std::string(1000, '[') + std::string(1000, ']')));
    EXPECT_TRUE(jsontext::nestsDeeperThan(std::string(1001, '[') + std::string(1001, ']')));
    // The escaped quote after the braces does not end the string; a scan that missed the escape
    // would lose track of where the string closes.
    EXPECT_FALSE(jsontext::nestsDeeperThan("[\"" + std::string(5000, '{') + "\\\"\"]"));  // inside a string
    EXPECT_EQ(jsontext::parse("[1, {\"a\": null}]"), nlohmann::json::parse("[1, {\"a\": null}]"));
    EXPECT_FALSE(jsontext::parse(std::string("[1]") + '\0'));
    EXPECT_FALSE(jsontext::parse("[1,]"));
    EXPECT_TRUE(jsontext::parse(std::string(1001, '[') + std::string(1001, ']'), 1001));
    // Holds the largest unsigned and the smallest signed 64-bit integers. One step beyond either,
    // as below, no integer type fits and digits would be lost.
    EXPECT_TRUE(jsontext::numbersSurviveRewriting("[1, -2, 18446744073709551615, -9223372036854775808, 1.5, 1e300, 0.1]"));
    EXPECT_FALSE(jsontext::numbersSurviveRewriting("[18446744073709551616]"));
    EXPECT_FALSE(jsontext::numbersSurviveRewriting("[-9223372036854775809]"));
    EXPECT_FALSE(jsontext::parse("{\"a\": -1e400}"));  // beyond a double: no valid number at all
}
