#include "VevivaCore/Support/Json.h"

#include <gtest/gtest.h>

#include <string>

using namespace veviva;

// The start of the pretty text, written only as far as a limit: whole when it fits, else a
// prefix just past the limit, however deep the document (its whole text grows with the
// square of its depth).
TEST(Json, PrettyWithinALimit) {
    const std::vector<Json> documents{
        Json::parse(R"({"b":[1,{"c":"x/y","d":[]},{}],"a":null,"e":"\u0001"})"),
        Json::array(),
        Json("text"),
        Json::parse(R"([[[[[1]]]]])"),
    };
    for (const Json& document : documents) {
        const std::string whole = json::pretty(document);
        for (std::size_t limit = 0; limit <= whole.size() + 1; ++limit) {
            std::string out = "head:";
            const bool complete = json::prettyWithin(document, limit + 5, out);
            EXPECT_EQ(complete, whole.size() <= limit) << whole << " " << limit;
            if (complete) EXPECT_EQ(out, "head:" + whole);
            else EXPECT_EQ(("head:" + whole).compare(0, out.size(), out), 0) << out;
        }
    }
    // Nearly a thousand levels: a million bytes of pretty text, of which a few are written.
    const Json deep = json::parse(std::string(999, '[') + std::string(999, ']')).value();
    std::string out;
    EXPECT_FALSE(json::prettyWithin(deep, 16384, out));
    EXPECT_LT(out.size(), 16384u + 2 * 1000);
}

TEST(Json, LenientLookups) {
    Json v = Json::parse(R"({"s":"x","n":3,"f":2.0,"g":2.5,"b":true,"o":{},"a":[],"z":null})");
    EXPECT_EQ(json::string(v, "s"), "x");
    EXPECT_EQ(json::string(v, "n"), std::nullopt);
    EXPECT_EQ(json::integer(v, "n"), 3);
    EXPECT_EQ(json::integer(v, "f"), 2);
    EXPECT_EQ(json::integer(v, "g"), std::nullopt);
    EXPECT_EQ(json::integer(v, "s"), std::nullopt);
    EXPECT_EQ(json::boolean(v, "b"), true);
    EXPECT_EQ(json::boolean(v, "n"), std::nullopt);
    EXPECT_NE(json::object(v, "o"), nullptr);
    EXPECT_EQ(json::object(v, "a"), nullptr);
    EXPECT_NE(json::array(v, "a"), nullptr);
    EXPECT_EQ(json::string(Json::array(), "s"), std::nullopt);
    EXPECT_FALSE(json::parseObject("[1]"));
    EXPECT_TRUE(json::parseObject("{}"));
    EXPECT_EQ(json::compact(Json{{"b", "/"}, {"a", 1}}), R"({"a":1,"b":"/"})");
    EXPECT_TRUE(json::isArrayOfObjects(Json::parse(R"([{}, {"a": 1}])")));
    EXPECT_TRUE(json::isArrayOfObjects(Json::array()));
    EXPECT_FALSE(json::isArrayOfObjects(Json::parse(R"([{}, null])")));
    EXPECT_FALSE(json::isArrayOfObjects(Json::object()));
}

TEST(Json, IntegersBeyondSixtyFourBitsAreAbsentNotWrapped) {
    EXPECT_EQ(json::asInteger(Json::parse("9223372036854775807")), 9223372036854775807LL);
    EXPECT_EQ(json::asInteger(Json::parse("9223372036854775808")), std::nullopt);
    EXPECT_EQ(json::asInteger(Json::parse("18446744073709551615")), std::nullopt);
    EXPECT_EQ(json::asInteger(Json::parse("-5")), -5);
    EXPECT_EQ(json::asInteger(Json::parse("1e30")), std::nullopt);
}
