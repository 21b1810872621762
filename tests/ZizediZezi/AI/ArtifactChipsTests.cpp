// The chips of produced files, offscreen: their parts, texts and actions, with renders saved
// beside the build for a person to look at.
#include "ZizediZezi/AI/ArtifactChips.h"

#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/AppTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// grab() paints the widget into a pixmap, so no real screen is needed. A failed save is recorded
// as a test failure, but the test goes on.
void saveRender(QWidget& widget, const std::string& name) {
    fs::path folder = fs::path(ZADADIZU_BIN_DIR).parent_path() / "renders";
    fs::create_directories(folder);
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((folder / name).string())));
}

// Writes each request down as one line of text instead of touching the desktop, so a test can
// compare the last entry with the exact action and address.
class RecordingActions final : public ArtifactActions {
public:
    bool open(const ArtifactURL& url) override {
        log.push_back("open " + url.value);
        // Reports success, so the caller takes the path of an address that did open.
        return true;
    }
    // All files of one request share a line, separated by spaces in the order received, which lets
    // a test check the order as well.
    void reveal(const std::vector<ArtifactURL>& files) override {
        std::string line = "reveal";
        for (const auto& file : files) line += " " + file.value;
        log.push_back(line);
    }
    void copyLink(const ArtifactURL& url) override { log.push_back("copy " + url.value); }
    std::vector<std::string> log;
};

// The island's dark surface under a list, as the result bubble shows it.
struct DarkHost {
    // Adding the content to the layout makes it a child of this widget, which then deletes it.
    // That is why the tests create their lists with new and never delete them.
    QWidget host;
    explicit DarkHost(QWidget* content) {
        host.setAttribute(Qt::WA_StyledBackground);
        host.setStyleSheet("background: #15171a;");
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->addWidget(content);
        // With margins of 10 on both sides, 340 leaves 320 for the list.
        host.resize(340, host.sizeHint().height());
        host.show();
    }
};

}  // namespace

TEST(ArtifactChips, ShowsEveryEntryWithItsNameAndPlace) {
    apptest::application();
    TempDir folder;
    fs::path home = folder / "home";
    // Must be in place before any folder text is asked for, since the "~" form depends on the home
    // folder.
    testsupport::ScopedEnv homeVariable("HOME", home.string());
    auto report = (home / "work" / "site" / "report-with-a-rather-long-name-for-the-chip.html").string();
    auto chart = (folder / "elsewhere" / "chart.png").string();
    // Files sit at 0 and 2, links at 1 and 3, so the checks below can tell the kinds apart by
    // index.
    std::vector<ArtifactURL> urls = {
        ArtifactURL::file(report), ArtifactURL::web("http://localhost:3000/docs/guides/install/step-two.html"),
        ArtifactURL::file(chart), ArtifactURL::web("https://example.com/design/v2/overview.pdf")};
    auto actions = std::make_shared<RecordingActions>();
    int opened = 0;
    auto* list = new ArtifactList(
        urls, [&] { ++opened; }, actions);
    DarkHost dark(list);

    EXPECT_EQ(list->findChild<QLabel*>("header")->text(), "附件 · 4");
    auto chips = list->findChildren<ArtifactChip*>("chip");
    ASSERT_EQ(chips.size(), 4);
    EXPECT_EQ(chips[0]->text(), "report-with-a-rather-long-name-for-the-chip.html");
    // The home folder is shortened to "~" and the file name left off; the chart lies outside it
    // and keeps its full folder path.
    EXPECT_EQ(ArtifactList::place(urls[0]), "~/work/site");
    EXPECT_EQ(ArtifactList::place(urls[2]), QString::fromStdString((folder / "elsewhere").string()));
    // The place of a link is its host without the port, while the chip's text keeps the port and
    // replaces the middle of the path with "…".
    EXPECT_EQ(ArtifactList::place(urls[1]), "localhost");
    EXPECT_EQ(chips[1]->text(), "localhost:3000/…/step-two.html");
    EXPECT_EQ(chips[0]->toolTip(), QString::fromStdString("打开 " + report));
    EXPECT_EQ(chips[3]->toolTip(), "打开 https://example.com/design/v2/overview.pdf");
    EXPECT_EQ(chips[0]->accessibleName(), "打开文件 report-with-a-rather-long-name-for-the-chip.html");
    EXPECT_EQ(chips[1]->accessibleName(), "打开链接 localhost:3000/…/step-two.html");
    EXPECT_FALSE(ArtifactList::icon(urls[1]).isNull());

    // Chips lie inside the list, one under the other, full width.
    for (int i = 0; i < chips.size(); ++i) {
        // geometry() is relative to the parent widget, so this comparison is meaningful only while
        // the chips are direct children of the list.
        EXPECT_TRUE(list->rect().contains(chips[i]->geometry())) << i;
        if (i > 0) {
            // QRect::bottom() is top + height - 1, so chips that touch without a gap pass.
            EXPECT_GE(chips[i]->geometry().top(), chips[i - 1]->geometry().bottom()) << i;
        }
        EXPECT_EQ(chips[i]->width(), list->width()) << i;
    }

    // Two files: the button for all of them, under the chips.
    auto* revealAll = list->findChild<QAbstractButton*>("revealAll");
    ASSERT_NE(revealAll, nullptr);
    EXPECT_EQ(revealAll->text(), "在文件管理器中显示全部文件");
    EXPECT_GT(revealAll->geometry().top(), chips.back()->geometry().bottom());
    saveRender(dark.host, "artifact-chips.png");

    chips[1]->click();
    EXPECT_EQ(actions->log.back(), "open http://localhost:3000/docs/guides/install/step-two.html");
    EXPECT_EQ(opened, 1);
    // The context action depends on the kind of entry: a file is revealed in its folder, a link is
    // copied.
    list->runContextAction(urls[0]);
    EXPECT_EQ(actions->log.back(), "reveal " + report);
    list->runContextAction(urls[3]);
    EXPECT_EQ(actions->log.back(), "copy https://example.com/design/v2/overview.pdf");
    EXPECT_EQ(opened, 1);  // context entries do not count as opening
    EXPECT_EQ(ArtifactList::contextActionTitle(urls[0]), "在文件管理器中显示");
    EXPECT_EQ(ArtifactList::contextActionTitle(urls[3]), "拷贝链接");
    revealAll->click();
    // Both files go out in one request, in list order and without the links. Unlike the context
    // entries, this button does run the callback, which takes the count to 2.
    EXPECT_EQ(actions->log.back(), "reveal " + report + " " + chart);
    EXPECT_EQ(opened, 2);
}

TEST(ArtifactChips, LinksDoNotCountForTheRevealAllButton) {
    apptest::application();
    // Four entries but a single file: the header counts them all, while the button needs more than
    // one file.
    std::vector<ArtifactURL> urls = {ArtifactURL::web("https://a.example/"), ArtifactURL::web("https://b.example/x"),
                                     ArtifactURL::web("https://c.example/y"), ArtifactURL::file("/tmp/only.md")};
    // The empty callback is accepted at construction; nothing is clicked here, so it is never
    // called.
    auto* list = new ArtifactList(urls, {}, std::make_shared<RecordingActions>());
    DarkHost dark(list);
    EXPECT_EQ(list->findChildren<ArtifactChip*>("chip").size(), 4);
    EXPECT_EQ(list->findChild<QLabel*>("header")->text(), "附件 · 4");
    EXPECT_EQ(list->findChild<QAbstractButton*>("revealAll"), nullptr);
    saveRender(dark.host, "artifact-chips-links.png");
}

TEST(ArtifactChips, OnlyWebLinksOpenFromAgentText) {
    apptest::application();
    // Runs the real system actions, not the recorder. The refusal shows as a false return, which
    // also means that no program is started by the test.
    EXPECT_FALSE(ArtifactActions::system()->open(ArtifactURL::web("javascript:alert(1)")));
    EXPECT_FALSE(ArtifactActions::system()->open(ArtifactURL::web("file:///etc/passwd")));
}
