// How wide the composer's header place and the user's bubbles are: the place ("notes-app ·
// Claude Code") shows whole while the header has room for it, and is the part cut when it has
// not; a user's line takes the width it needs, up to all but the 56 points kept free beside it.
#include "ZizediZezi/Composer/ConversationComposerView.h"

#include "ZizediZezi/Cards/CardStyle.h"
#include "tests/VevivaCore/Composer/ComposerFakes.h"
#include "tests/ZizediZezi/AppTestSupport.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

using namespace composertest;

namespace composerwidths {

struct WidthRig : Rig {
    kittest::QuietAnimations quiet;
    WidthRig() {
        apptest::application();
        composer->setWindowFactory(ConversationComposerWindow::factory(nullptr));
    }
    ConversationComposerView* view() const { return dynamic_cast<ConversationComposerWindow*>(composer->window())->view(); }
};

CodingSession notesApp(const std::string& title) {
    auto s = makeSession(CodingProvider::claude, "c-notes", CodingSessionStatus::completed);
    s.title = title;
    s.cwd = "/home/dev/notes-app";
    s.rolloutPath = "/t/notes.jsonl";
    return s;
}

// Whether the label shows its whole text on one line.
bool whole(QLabel* label) { return label->width() >= label->fontMetrics().horizontalAdvance(label->text()); }

TEST(ComposerWidths, ThePlaceShowsWholeWhileTheHeaderHasRoom) {
    WidthRig rig;
    rig.open(notesApp("修复登录"));
    auto* view = rig.view();
    QApplication::processEvents();
    auto* place = view->findChild<QLabel*>("composerPlace");
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->text(), "notes-app · Claude Code");
    EXPECT_TRUE(whole(place)) << place->width() << " for " << place->fontMetrics().horizontalAdvance(place->text());
    EXPECT_TRUE(whole(view->titleLabel()));

    // A title that leaves no room: the place gives way first, the title keeps its text.
    rig.open(notesApp("把整个会话列表的排序规则改成按照最近一次活动时间倒序排列并且保留冻结的顺序"));
    QApplication::processEvents();
    EXPECT_LT(place->width(), place->fontMetrics().horizontalAdvance(place->text()));
}

// A long title is cut on its one line with "…" and the place still shows beside it; the status
// and the buttons after them keep their room inside the card.
TEST(ComposerWidths, ALongTitleEndsInAnEllipsisBesideThePlace) {
    WidthRig rig;
    const std::string titles[] = {
        "把整个会话列表的排序规则改成按照最近一次活动时间倒序排列并且保留冻结的顺序，同时修复夜间构建",
        "Fix the flaky integration tests in the payments service so nightly builds stop failing on Mondays",
    };
    for (const std::string& title : titles) {
        SCOPED_TRACE(title);
        rig.open(notesApp(title));
        auto* view = rig.view();
        QApplication::processEvents();
        auto* header = view->findChild<QWidget*>("composerHeader");
        auto* place = view->findChild<QLabel*>("composerPlace");
        QLabel* shown = view->titleLabel();
        ASSERT_TRUE(header && place && shown);
        const auto at = [header](QWidget* w) { return QRect(w->mapTo(header, QPoint(0, 0)), w->size()); };
        EXPECT_EQ(header->width(), view->width()) << "the header grew past the card";
        for (const char* name : {"composerStatus", "composerHeaderButton", "composerClose"}) {
            auto* w = view->findChild<QWidget*>(name);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(header->rect().contains(at(w))) << name << " cut off";
        }
        EXPECT_LT(shown->width(), shown->fontMetrics().horizontalAdvance(shown->text())) << "the title is cut";
        EXPECT_LT(shown->height(), 2 * shown->fontMetrics().height()) << "on one line";
        EXPECT_GE(place->width(), place->fontMetrics().horizontalAdvance("notes-app…")) << "the place shows";
        EXPECT_LE(at(shown).right(), at(place).left());
        EXPECT_LE(at(place).right(), at(view->findChild<QWidget*>("composerStatus")).left());
        auto* elided = dynamic_cast<veviva::cards::ElidedLabel*>(shown);
        ASSERT_NE(elided, nullptr) << "cut hard, with no ellipsis";
        EXPECT_TRUE(elided->shownText().endsWith(QStringLiteral("…"))) << elided->shownText().toStdString();
    }
}

TEST(ComposerWidths, AUsersLineTakesTheWidthItNeeds) {
    WidthRig rig;
    const std::string prompt = "Please rename the login form's fields";  // 37 characters
    std::string longLine;
    for (int i = 0; i < 60; ++i) longLine += "words ";
    rig.digests["/t/notes.jsonl"] = "用户：" + prompt + "\n助手：好的。\n用户：" + longLine + "\n";
    rig.open(notesApp("修复登录"));
    auto* view = rig.view();
    QApplication::processEvents();
    auto bubbles = view->findChildren<QWidget*>("composerUserBubble");
    ASSERT_EQ(bubbles.size(), 2);
    auto* shortLine = bubbles[0]->findChild<QLabel*>("composerRowText");
    ASSERT_NE(shortLine, nullptr);
    const int lineHeight = shortLine->fontMetrics().height();
    EXPECT_TRUE(whole(shortLine)) << "the bubble is " << bubbles[0]->width() << " wide";
    EXPECT_LT(shortLine->height(), 2 * lineHeight) << "a short line broke";
    // The long line fills the width beside the 56 points and breaks there.
    EXPECT_EQ(bubbles[1]->width(), bubbles[1]->parentWidget()->width() - 56);
    EXPECT_GT(bubbles[1]->findChild<QLabel*>("composerRowText")->height(), 2 * lineHeight);
}

}  // namespace composerwidths
