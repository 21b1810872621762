/*
 * Checks a queue of card ids whose first entry is the current one. `reconcile` gives it the ids
 * now visible: known ones keep their places, new ones go to the end and vanished ones drop out.
 * `promote` moves a visible id to the front and `dismiss` takes one out, each returning whether it
 * did so. A dismissal outlasts the card's absence and is undone by `promote`.
 */
#include "VevivaCore/Sessions/AttentionQueue.h"

#include <gtest/gtest.h>

using namespace veviva;
using Line = std::vector<std::string>;

TEST(AttentionQueue, NewQueueIsEmpty) {
    AttentionQueue queue;
    EXPECT_EQ(queue.currentID(), std::nullopt);
    queue.rotate();
    EXPECT_EQ(queue, AttentionQueue());
    EXPECT_FALSE(queue.promote("a"));
    EXPECT_FALSE(queue.dismiss("a"));
    EXPECT_EQ(queue.dismissCurrent(), std::nullopt);
}

TEST(AttentionQueue, ReconcileCleansKeepsPlacesAndAppendsNewCards) {
    AttentionQueue queue;
    // The empty id is dropped and the second "a" adds nothing, so the first occurrence sets the
    // place.
    queue.reconcile({"a", "", "b", "a"});
    EXPECT_EQ(queue.pendingIDs(), (Line{"a", "b"}));
    EXPECT_TRUE(queue.promote("b"));  // visible
    EXPECT_FALSE(queue.promote(""));
    queue.reconcile({"a", "b"});
    // The reconcile before this kept the promoted order b, a although it was given a, b; this puts
    // "a" back in front.
    queue.promote("a");

    queue.reconcile({"c", "b", "a"});
    EXPECT_EQ(queue.pendingIDs(), (Line{"a", "b", "c"}));
    EXPECT_EQ(queue.currentID(), "a");

    queue.reconcile({"c", "d"});  // a and b vanished
    EXPECT_EQ(queue.pendingIDs(), (Line{"c", "d"}));
}

TEST(AttentionQueue, DismissedCardStaysOutUntilPromoted) {
    AttentionQueue queue;
    queue.reconcile({"a", "b", "c"});
    EXPECT_TRUE(queue.dismiss("b"));
    EXPECT_EQ(queue.pendingIDs(), (Line{"a", "c"}));
    queue.reconcile({"a", "b", "c"});
    EXPECT_EQ(queue.pendingIDs(), (Line{"a", "c"}));

    // Vanishing and reappearing does not bring it back either.
    queue.reconcile({});
    EXPECT_TRUE(queue.pendingIDs().empty());
    EXPECT_FALSE(queue.promote("b"));  // not visible, even though dismissed
    EXPECT_FALSE(queue.dismiss("a"));
    queue.reconcile({"a", "b", "c"});
    EXPECT_EQ(queue.pendingIDs(), (Line{"a", "c"}));

    EXPECT_TRUE(queue.promote("b"));
    EXPECT_EQ(queue.pendingIDs(), (Line{"b", "a", "c"}));
    queue.reconcile({"a", "b", "c"});
    EXPECT_EQ(queue.pendingIDs(), (Line{"b", "a", "c"}));  // no longer dismissed
}

TEST(AttentionQueue, FailedPromoteOrDismissChangesNothing) {
    AttentionQueue queue;
    queue.reconcile({"a", "b"});
    queue.dismiss("b");
    // Now "b" is both dismissed and out of sight, so promoting it must fail in spite of the
    // earlier dismissal.
    queue.reconcile({"a"});
    const AttentionQueue before = queue;
    EXPECT_FALSE(queue.promote("b"));
    EXPECT_FALSE(queue.dismiss("b"));
    EXPECT_FALSE(queue.dismiss("x"));
    EXPECT_EQ(queue, before);
}

TEST(AttentionQueue, RotateAndDismissCurrent) {
    AttentionQueue queue;
    queue.reconcile({"a", "b", "c"});
    // The front goes to the back, turning a, b, c into b, c, a, so the card dismissed next is "b".
    queue.rotate();
    EXPECT_EQ(queue.pendingIDs(), (Line{"b", "c", "a"}));
    EXPECT_EQ(queue.dismissCurrent(), "b");
    EXPECT_EQ(queue.pendingIDs(), (Line{"c", "a"}));
    EXPECT_TRUE(queue.promote("a"));
    EXPECT_EQ(queue.pendingIDs(), (Line{"a", "c"}));

    AttentionQueue one;
    one.reconcile({"a"});
    one.rotate();
    EXPECT_EQ(one.pendingIDs(), Line{"a"});
    EXPECT_EQ(one.dismissCurrent(), "a");
    EXPECT_EQ(one.currentID(), std::nullopt);
    EXPECT_EQ(one.dismissCurrent(), std::nullopt);
}

TEST(AttentionQueue, EqualityComparesLineInOrder) {
    AttentionQueue ab, ba;
    ab.reconcile({"a", "b"});
    ba.reconcile({"b", "a"});
    EXPECT_NE(ab, ba);
    ba.promote("a");
    EXPECT_EQ(ab, ba);
}
