#include "VevivaCore/Island/IslandVoiceRules.h"

#include <gtest/gtest.h>

using namespace veviva;
namespace Voice = IslandVoiceRules;
using namespace std::chrono_literals;

TEST(IslandVoiceRules, TheCardHangsCentredUnderTheStrip) {
    struct Case {
        Rect compact;
        Rect card;
    };
    const Case cases[] = {
        {{0, 0, 330, 30}, {-55, 38, 440, 64}},      // narrower than the card: it overhangs both sides
        {{191, 0, 330, 37}, {136, 45, 440, 64}},    // the notch strip's height
        {{600, 0, 680, 258}, {720, 266, 440, 64}},  // wider than the card
        {{1000, 12, 128, 30}, {844, 50, 440, 64}},  // a strip below the top edge
    };
    for (const auto& c : cases) {
        const Rect card = Voice::speakingCardFrame(c.compact);
        EXPECT_EQ(card, c.card) << c.compact.x << "," << c.compact.width;
        EXPECT_DOUBLE_EQ(card.midX(), c.compact.midX());
        EXPECT_DOUBLE_EQ(card.minY() - c.compact.maxY(), 8);
    }
}

TEST(IslandVoiceRules, OnlyUnderTheCompactIslandWhileALineIsSpoken) {
    struct Case {
        bool expanded, speaking, shows;
    };
    const Case cases[] = {{false, true, true}, {false, false, false}, {true, true, false}, {true, false, false}};
    for (const auto& c : cases)
        EXPECT_EQ(Voice::showsSpeakingCard(c.expanded, c.speaking), c.shows) << c.expanded << c.speaking;
}

TEST(IslandVoiceRules, TheCardComesDownFromBehindTheTopEdge) {
    EXPECT_EQ(Voice::cardSpring(), (Spring{0.35, 0.85}));
    const Rect card{136, 45, 440, 64};
    struct Case {
        double progress, offset, opacity;
    };
    const Case cases[] = {
        {0, -109, 0},  // wholly above the top edge: its bottom at 0
        {0.5, -54.5, 0.5},
        {1, 0, 1},              // in place
        {1.04, 109 * 0.04, 1},  // the spring's overshoot dips a little, never brighter than full
        {-0.02, -109 * 1.02, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Voice::cardOffset(c.progress, card), c.offset, 1e-9) << c.progress;
        EXPECT_NEAR(Voice::cardOpacity(c.progress), c.opacity, 1e-9) << c.progress;
    }
    EXPECT_DOUBLE_EQ(card.maxY() + Voice::cardOffset(0, card), 0);
}

TEST(IslandVoiceRules, TheChipShowsAMuteThatLiesAhead) {
    const Date now = Date{} + 24h * 700;
    struct Case {
        std::optional<Date> until;
        std::optional<Date> shown;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {now + 3600s, now + 3600s},
        {now + 1ms, now + 1ms},       {now, std::nullopt},  // ends at that moment
        {now - 5min, std::nullopt},                         // a stored end already passed
    };
    for (const auto& c : cases) EXPECT_EQ(Voice::runningMute(c.until, now), c.shown);
}
