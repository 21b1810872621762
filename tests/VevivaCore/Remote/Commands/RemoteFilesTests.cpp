// Files between the phone and the computer: names and places of what the owner sends, and
// the rules a produced file passes before any byte of it leaves, on a bound bot with a
// scripted channel and real files in a temporary folder.
#include "VevivaCore/Remote/Commands/RemoteFiles.h"

#include "tests/VevivaCore/Remote/Commands/CommandsBot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace veviva;
namespace fs = std::filesystem;

namespace {

std::string filesRead(const fs::path& file) { return testsupport::readText(file); }

// A message to the owner's one-to-one chat, under the lobby's header.
std::string filesLobby(const std::string& title, const std::string& text) {
    // The channel logs "send", the receiver, the title and the text, and the text itself starts
    // with the header, which is why the header stands between title and body here.
    return "send owner " + title + " [Zadadizu] no session\n\n" + text;
}

// A bot whose channel answers each download and upload at once, by rules the tests steer through
// the file's code or name. The callbacks hold `this`, so a fixture must stay where it was built
// and not be copied or moved.
struct FilesPhone {
    FilesPhone() {
        // The download code decides the answer. One that starts with "fail" fails before a
        // temporary file is made, so it leaves no entry in `temporaries`; any other yields a file
        // holding "bytes of <code>", with a MIME type only if the test put one in `mime`.
        bot.channel().downloads = [this](const Mate::Incoming::File& file, RemoteCompletion<RemoteDownload> done) {
            if (file.downloadCode.starts_with("fail")) return done(Mate::Failure{"下载失败：HTTP 404"});
            const fs::path temporary = spool.path() / ("dl-" + std::to_string(++fetched));
            testsupport::writeText(temporary, "bytes of " + file.downloadCode);
            temporaries.push_back(temporary);
            done(RemoteDownload{temporary,
                                mime.count(file.downloadCode) ? std::optional(mime[file.downloadCode]) : std::nullopt});
        };
        // Records the name and byte count before deciding, so an upload that is turned down still
        // appears in `uploads`. Names that start with "refused" get the failure.
        bot.channel().filesSent = [this](std::string bytes, const std::string& name, const RemoteTarget&,
                                         RemoteCompletion<RemoteDone> done) {
            uploads.push_back(name + " " + std::to_string(bytes.size()));
            if (name.starts_with("refused")) return done(Mate::Failure{"文件超过上限"});
            done(RemoteDone{});
        };
    }
    RemoteFiles& files() { return bot.ops().files(); }
    // Hands over the files of one message and drains the queue until the work is finished. `done`
    // is a local captured by reference, so the callback has to run before this returns; the last
    // check proves that it did.
    void receive(const std::vector<Mate::Incoming::File>& incoming) {
        bool done = false;
        bot.ops().handlers().receive(incoming, [&] { done = true; });
        bot.queue->drain();
        EXPECT_TRUE(done);
    }

    commandsbot::Bot bot;
    testsupport::TempDir spool;
    std::map<std::string, std::string> mime;
    std::vector<fs::path> temporaries;
    std::vector<std::string> uploads;
    int fetched = 0;
};

TEST(RemoteFilesIn, SenderNamesAreKeptOnlyWhenSafe) {
    const std::string long300(300, 'x');
    // A path is reduced to its last component, so "../../x" becomes "x" and "dir/" leaves nothing.
    // Refused are names that are empty, start with a dot, hold control characters such as escape
    // or tab, are not valid UTF-8, or are as long as the 304 bytes here. U+202E reverses the text
    // after it, so that "a", the mark and "gpj.exe" would be displayed as "aexe.jpg". Spaces and
    // Chinese characters are kept.
    const struct {
        std::optional<std::string> given;
        std::optional<std::string> kept;
    } cases[] = {
        {std::nullopt, std::nullopt},     {"", std::nullopt},
        {".bashrc", std::nullopt},        {"../../x", "x"},
        {"dir/", std::nullopt},           {"\x1b[31mred.txt", std::nullopt},
        {"a\tb.txt", std::nullopt},       {"a\u202egpj.exe", std::nullopt},
        {long300 + ".txt", std::nullopt}, {"\xff\xfe.txt", std::nullopt},
        {"报告 v2.pdf", "报告 v2.pdf"},   {"a.txt", "a.txt"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.given.value_or("(none)"));
        EXPECT_EQ(RemoteFiles::senderName(entry.given), entry.kept);
    }
}

TEST(RemoteFilesIn, ExtensionsComeFromTheMimeTableOrTheKind) {
    // The system's own shared MIME table, so the first two lookups need it installed on the
    // machine that runs the test.
    const fs::path globs = "/usr/share/mime/globs2";
    EXPECT_EQ(RemoteFiles::extensionFor("application/pdf", globs), std::optional<std::string>("pdf"));
    // The type is matched without regard to case, and the parameter after ";" is ignored.
    EXPECT_EQ(RemoteFiles::extensionFor("IMAGE/PNG; charset=binary", globs), std::optional<std::string>("png"));
    EXPECT_EQ(RemoteFiles::extensionFor("application/x-zadadizu-nothing", globs), std::nullopt);
    // A table that cannot be found gives the same empty answer as an unknown type, so the caller
    // can fall back to the kind.
    EXPECT_EQ(RemoteFiles::extensionFor("application/pdf", "/nonexistent/globs2"), std::nullopt);
    EXPECT_EQ(RemoteFiles::nameWord("picture") + "." + RemoteFiles::fallbackExtension("picture"), "photo.png");
    EXPECT_EQ(RemoteFiles::nameWord("audio") + "." + RemoteFiles::fallbackExtension("audio"), "voice.opus");
    EXPECT_EQ(RemoteFiles::nameWord("video") + "." + RemoteFiles::fallbackExtension("video"), "video.mp4");
    // A kind without a row of its own ends as file.bin.
    EXPECT_EQ(RemoteFiles::nameWord("sticker") + "." + RemoteFiles::fallbackExtension("sticker"), "file.bin");
}

TEST(RemoteFilesIn, PlacingNeverReplacesAFileAndLeavesNoTemporary) {
    testsupport::TempDir folder;
    testsupport::writeText(folder.path() / "a 2.txt", "older");
    // Each call makes a fresh temporary named after its content, places it in "in", and checks
    // that the temporary is gone whatever the result was.
    auto place = [&](const std::string& name, const std::string& content) {
        const fs::path temporary = folder.path() / ("tmp-" + content);
        testsupport::writeText(temporary, content);
        auto placed = RemoteFiles::place(temporary, folder.path() / "in", name);
        EXPECT_FALSE(fs::exists(temporary));
        return placed;
    };
    fs::create_directory(folder.path() / "in");
    // Occupies the first numbered name, so the second "a.txt" has to go on to "a 3.txt" instead of
    // writing over this one.
    testsupport::writeText(folder.path() / "in" / "a 2.txt", "older");
    EXPECT_EQ(std::get<fs::path>(place("a.txt", "one")), folder.path() / "in" / "a.txt");
    EXPECT_EQ(std::get<fs::path>(place("a.txt", "two")), folder.path() / "in" / "a 3.txt");
    EXPECT_EQ(std::get<fs::path>(place("README", "three")), folder.path() / "in" / "README");
    // The number goes before the extension, and at the very end when there is none.
    EXPECT_EQ(std::get<fs::path>(place("README", "four")), folder.path() / "in" / "README 2");
    EXPECT_EQ(filesRead(folder.path() / "in" / "a.txt"), "one");
    EXPECT_EQ(filesRead(folder.path() / "in" / "a 2.txt"), "older");
    EXPECT_EQ(filesRead(folder.path() / "in" / "a 3.txt"), "two");
    // A folder that is not there: a failure, and the fetched file does not linger.
    const fs::path temporary = folder.path() / "tmp-five";
    testsupport::writeText(temporary, "five");
    // place() does not create the target folder. It reports the problem as a string, and still
    // removes the temporary.
    auto failed = RemoteFiles::place(temporary, folder.path() / "missing", "b.txt");
    EXPECT_FALSE(fs::exists(temporary));
    ASSERT_TRUE(std::holds_alternative<std::string>(failed));
    EXPECT_FALSE(fs::exists(folder.path() / "missing" / "b.txt"));
}

TEST(RemoteFilesIn, AMessagesFilesAreSavedPrivatelyParkedAndAnnounced) {
    FilesPhone phone;
    phone.bot.events();
    phone.mime["pdf"] = "application/pdf";
    // Each entry is download code, sender's name and kind. "pic" has neither name nor type and
    // takes both word and extension from its kind; "dot" and "esc" have names that are refused;
    // "up" is reduced to "x"; "fail-1" never arrives; "pdf" has no name but a MIME type, which
    // supplies the extension.
    phone.receive({{"pic", std::nullopt, "picture"},
                   {"dot", ".bashrc", "file"},
                   {"up", "../../x", "file"},
                   {"fail-1", "lost.txt", "file"},
                   {"pdf", std::nullopt, "file"},
                   {"esc", "\x1b[2Jx.txt", "file"}});
    const fs::path inbox = phone.bot.model->inbox();
    struct stat info {};
    ASSERT_EQ(::stat(inbox.c_str(), &info), 0);
    // Only the owner of the account may enter or list the folder; group and others have no bits at
    // all.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto& saved = phone.bot.model->attachments;
    // Five of six: one failed download does not stop the files after it, and the order of the
    // message is kept.
    ASSERT_EQ(saved.size(), 5u);
    std::vector<std::string> names;
    for (const auto& file : saved) {
        // Every file lies directly in the inbox, including the one sent as "../../x".
        EXPECT_EQ(fs::path(file).parent_path(), inbox);
        names.push_back(fs::path(file).filename().string());
    }
    EXPECT_TRUE(names[0].starts_with("photo-") && names[0].ends_with(".png")) << names[0];
    // The time in the name depends on the clock, so only its length is compared, with a sample of
    // the same shape.
    EXPECT_EQ(names[0].size(), std::string("photo-20260101-000000.png").size());
    EXPECT_TRUE(names[1].starts_with("file-") && names[1].ends_with(".bin")) << names[1];
    EXPECT_EQ(names[2], "x");
    EXPECT_TRUE(names[3].starts_with("file-") && names[3].ends_with(".pdf")) << names[3];
    // Both "dot" and "esc" fall back to a file-….bin name, so the later one must come out
    // different or it would replace the earlier.
    EXPECT_TRUE(names[4].starts_with("file-") && names[4].ends_with(".bin") && names[4] != names[1]) << names[4];
    EXPECT_EQ(filesRead(saved[2]), "bytes of up");
    EXPECT_TRUE(phone.bot.model->attachmentRooms.empty());  // the lobby binds them to nobody
    for (const auto& temporary : phone.temporaries) EXPECT_FALSE(fs::exists(temporary));

    const auto events = phone.bot.events();
    ASSERT_EQ(events.size(), 1u);
    // The message shows the inbox relative to the bot's folder, which stands in as the home
    // directory and is written "~".
    const std::string shown = "~/" + inbox.lexically_relative(phone.bot.folder.path()).string();
    // The whole batch gives one message: the saved names in order, then the number of failures
    // with the reason, then where the files will go. With no session entered, that last line asks
    // the owner to enter one first.
    EXPECT_EQ(events[0],
              filesLobby("files", "✓ 收到 5 个文件 → " + shown + "\n\n- " + names[0] + "\n- " + names[1] + "\n- x\n- " +
                                      names[3] + "\n- " + names[4] + "\n\n✗ 1 个没收到：下载失败：HTTP 404\n\n" +
                                      "下一条发给 session 的消息会带上（先进入一个 session）"));
}

TEST(RemoteFilesIn, FilesFromAGroupGoWithItsSessionAndFailuresAloneSaySo) {
    FilesPhone phone;
    // Being in the group of the focused session is what ties the files to it; in the lobby test
    // above the same step leaves `attachmentRooms` empty.
    phone.bot.monitor->list = {commandsbot::task("s1", "修登录")};
    phone.bot.model->focus = "s1";
    phone.bot.model->inGroup = true;
    phone.bot.events();
    // Two files of one name in one message: the second must be kept as "a 2.txt", and the answer
    // must list it under that name.
    phone.receive({{"one", "a.txt", "file"}, {"two", "a.txt", "file"}});
    ASSERT_EQ(phone.bot.model->attachments.size(), 2u);
    EXPECT_EQ(fs::path(phone.bot.model->attachments[1]).filename(), "a 2.txt");
    // The rooms are keyed by the saved path and hold the session's id, not its short code.
    for (const auto& file : phone.bot.model->attachments) EXPECT_EQ(phone.bot.model->attachmentRooms.at(file), "s1");
    const std::string code = phone.bot.ops().code(phone.bot.monitor->list[0]);
    auto events = phone.bot.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].ends_with("- a.txt\n- a 2.txt\n\n下一条发给 " + code + " 的消息会带上")) << events[0];
    // Sent on: the room entries leave with their files.
    const auto sent = phone.bot.model->attachments;
    // `sent` is a copy, so the list being emptied is not the one passed in.
    phone.bot.model->dropAttachments(sent);
    EXPECT_TRUE(phone.bot.model->attachmentRooms.empty());

    phone.bot.model->focus.reset();
    phone.bot.model->inGroup = false;
    // Back in the lobby with nothing saved: the answer has only the failure line, with neither the
    // ✓ line nor the hint about the next message.
    phone.receive({{"fail-a", "x.txt", "file"}});
    EXPECT_TRUE(phone.bot.model->attachments.empty());
    EXPECT_EQ(phone.bot.events(), std::vector<std::string>{filesLobby("files", "✗ 1 个没收到：下载失败：HTTP 404\n\n")});
}

TEST(RemoteFilesIn, AnUnusableFolderLeavesNoFetchedFileBehind) {
    FilesPhone phone;
    const fs::path inbox = phone.bot.model->inbox();
    fs::create_directories(inbox.parent_path());
    // A plain file sits where the inbox folder should be, so the folder can neither be created nor
    // used.
    testsupport::writeText(inbox, "not a folder");
    phone.bot.events();
    phone.receive({{"one", "a.txt", "file"}});
    EXPECT_TRUE(phone.bot.model->attachments.empty());
    // The download did run, so there is a temporary to clean up even though it could not be placed
    // anywhere.
    ASSERT_EQ(phone.temporaries.size(), 1u);
    EXPECT_FALSE(fs::exists(phone.temporaries[0]));
    // The file in the way is left as it was; it is neither replaced by a folder nor written to.
    EXPECT_EQ(filesRead(inbox), "not a folder");
    const auto events = phone.bot.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], filesLobby("files", "✗ 1 个没收到：" + inbox.string() + " 不是文件夹。\n\n"));
}

// MARK: - Out

struct FilesTree {
    // Builds a home with the task's folder inside it, and a folder outside both. Each item stands
    // for one rule of sharing: hidden names, a key extension, links to a file and to a folder, a
    // pipe and an oversized file. Nothing ever writes to the pipe, so a plain blocking open of it
    // for reading would hang the test.
    FilesTree() {
        fs::create_directories(cwd / "out");
        fs::create_directories(home / ".ssh");
        fs::create_directories(outside);
        fs::create_directories(cwd / ".git");
        testsupport::writeText(cwd / "out" / "report.pdf", "%PDF-1.4");
        testsupport::writeText(cwd / ".env", "TOKEN=x");
        testsupport::writeText(cwd / ".git" / "notes.md", "hidden");
        testsupport::writeText(cwd / "x.key", "keynote");
        testsupport::writeText(home / ".ssh" / "id_rsa", "PRIVATE");
        testsupport::writeText(outside / "secret.pdf", "secret");
        testsupport::writeText(outside / "result.csv", "a,b");
        fs::create_symlink(outside / "secret.pdf", cwd / "link.pdf");
        // A path through this link starts with the task's folder when read as text, but leads
        // outside it, so comparing prefixes of the unresolved path would let it pass.
        fs::create_directory_symlink(outside, cwd / "through");
        ::mkfifo((cwd / "pipe.txt").c_str(), 0600);
        const int fd = ::open((cwd / "huge.mp4").c_str(), O_CREAT | O_WRONLY, 0600);
        // Sets the size without writing data, so the file reports 5 GiB, shown as 5120.0 MB, while
        // needing hardly any disk space where sparse files are supported.
        EXPECT_EQ(::ftruncate(fd, 5LL * 1024 * 1024 * 1024), 0);
        ::close(fd);
    }
    // Must stay the first member: the three paths below are computed from it, and members are
    // initialised in the order they are declared.
    testsupport::TempDir root;
    fs::path cwd = root.path() / "home" / "work" / "shop";
    fs::path home = root.path() / "home";
    fs::path outside = root.path() / "tmp";
};

TEST(RemoteFilesOut, OnlyFilesTheOwnerMayShareAreRead) {
    FilesTree tree;
    // Having been written by the session admits result.csv from outside the task's folder, but
    // does not lift the rule on hidden folders for id_rsa.
    const std::set<std::string> written{(tree.outside / "result.csv").string(), (tree.home / ".ssh" / "id_rsa").string()};
    // The rows differ in the reason as well as the outcome, since the owner is shown that reason.
    // "x.key" is refused by its extension alone, whatever it holds, and the path through the
    // folder link is judged by where it really lies.
    const struct {
        fs::path file;
        std::optional<std::string> bytes;  // none: refused
        std::string why;
    } cases[] = {
        {tree.cwd / "out" / "report.pdf", "%PDF-1.4", ""},
        {tree.cwd / "link.pdf", std::nullopt, "是链接，不发"},
        {tree.cwd / "through" / "secret.pdf", std::nullopt, "不在任务文件夹里，也不是它写的"},
        {tree.outside / "result.csv", "a,b", ""},
        {tree.home / ".ssh" / "id_rsa", std::nullopt, "隐藏文件夹里的文件不发"},
        {tree.cwd / ".env", std::nullopt, "隐藏文件不发"},
        {tree.cwd / ".git" / "notes.md", std::nullopt, "隐藏文件夹里的文件不发"},
        {tree.cwd / "x.key", std::nullopt, ".key 文件不发"},
        {tree.cwd / "pipe.txt", std::nullopt, "不是普通文件"},
        {tree.cwd / "huge.mp4", std::nullopt, "太大（5120.0 MB，上限 20.0 MB）"},
        {tree.cwd / "missing.pdf", std::nullopt, "打不开：No such file or directory"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.file.string());
        // The written files are passed as a function, not as a set. The limit is 20 × 1024 × 1024
        // bytes, which the refusal prints as 20.0 MB.
        auto read = RemoteFiles::readForPhone(
            entry.file, tree.cwd.string(), tree.home, [&] { return written; }, 20'971'520);
        if (entry.bytes) {
            ASSERT_TRUE(std::holds_alternative<std::string>(read));
            EXPECT_EQ(std::get<std::string>(read), *entry.bytes);
        } else {
            ASSERT_TRUE(std::holds_alternative<Mate::Failure>(read));
            EXPECT_EQ(std::get<Mate::Failure>(read).message, entry.why);
        }
    }
    // Named in a reply but never written by the session's tools: it stays.
    auto mentioned = RemoteFiles::readForPhone(
        tree.home / ".ssh" / "id_rsa", tree.cwd.string(), tree.home, [] { return std::set<std::string>{}; }, 20'971'520);
    // The same file gets another reason than in the table: without a record of the write, it
    // already fails on where it lies, before the hidden folder matters.
    EXPECT_EQ(std::get<Mate::Failure>(mentioned).message, "不在任务文件夹里，也不是它写的");
}

// Adds a session that works in the tree's task folder. The tree is built before this constructor's
// body runs, so its paths can be used here.
struct FilesOutPhone : FilesPhone {
    FilesOutPhone() {
        session = commandsbot::task("s1", "出报告");
        session.cwd = tree.cwd.string();
        bot.monitor->list = {session};
        code = bot.ops().code(session);
        // Discards whatever the setup logged, so each test sees only its own messages.
        bot.events();
    }
    // Sets the list the monitor reports for the session, replacing any earlier one. Being listed
    // does not allow a file to leave; the reading rules still apply.
    void produced(const std::vector<fs::path>& files) { bot.monitor->produced[session.id()] = files; }
    // A message about the session, in the lobby under its header.
    std::string about(const std::string& title, const std::string& text) const {
        return "send owner shop/" + code + " " + title + " [shop/" + code + "] claude · 出报告\n\n" + text;
    }
    // Without arguments it asks for everything produced, with `index` for one position, and with
    // `name` for the files whose path contains it. The queue is drained so that all answers are in
    // the log on return.
    void fetch(std::optional<std::int64_t> index = std::nullopt, std::optional<std::string> name = std::nullopt) {
        bot.ops().handlers().fetch(session, index, std::move(name), *bot.monitor);
        bot.queue->drain();
    }
    FilesTree tree;
    CodingSession session;
    std::string code;
};

TEST(RemoteFilesOut, TextGoesAsMessagesAndEverythingElseAsUploadsOneJobEach) {
    FilesOutPhone phone;
    const fs::path& cwd = phone.tree.cwd;
    // The extension in capitals checks that text files are recognised regardless of case.
    testsupport::writeText(cwd / "NOTES.MD", "# 标题\n正文");
    // The byte E9 followed by a line break is not valid UTF-8, so despite its .txt name this file
    // cannot go as a message.
    testsupport::writeText(cwd / "raw.txt", std::string("caf\xe9\n"));
    std::string lines;
    // Five lines of 3400 letters and a line break: 5 × 3401 = 17005 bytes, too much for messages,
    // so the log goes as one upload of exactly that size.
    for (int i = 0; i < 5; ++i) lines += std::string(3400, 'a' + i) + "\n";
    testsupport::writeText(cwd / "long.log", lines);
    phone.produced({cwd / "NOTES.MD", cwd / "out" / "report.pdf", cwd / "raw.txt", cwd / "long.log", cwd / "link.pdf"});
    phone.fetch();
    EXPECT_EQ(phone.uploads, (std::vector<std::string>{"report.pdf 8", "raw.txt 5", "long.log 17005"}));
    const auto events = phone.bot.events();
    // Uploads leave no entry in the log, so what remains is the text message and the refusal of
    // the link, which did not hold up the other files.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].starts_with("send owner NOTES.MD ")) << events[0];
    EXPECT_NE(events[0].find("📄 **NOTES.MD**\n\n# 标题\n正文"), std::string::npos) << events[0];
    EXPECT_TRUE(events[1].starts_with("send owner ✗ get ")) << events[1];
    EXPECT_TRUE(events[1].ends_with("\n\n✗ link.pdf: 是链接，不发")) << events[1];
}

TEST(RemoteFilesOut, PositionsLinksAndARefusedUploadAnswerForThemselves) {
    FilesOutPhone phone;
    const fs::path& cwd = phone.tree.cwd;
    testsupport::writeText(cwd / "refused.zip", "zip");
    // Produced items may be web addresses as well as files, and they take positions in the same
    // list.
    phone.produced({cwd / "refused.zip", "https://example.com/a(b)", "ftp://example.com/x", cwd / "out" / "report.pdf"});
    // Positions count from 1, so 0 and 5 are both out of range for four items, and the answer
    // gives the total.
    phone.fetch(0);
    EXPECT_EQ(phone.bot.events(), std::vector<std::string>{phone.about("✗", "✗ " + phone.code + ": 没有第 0 个，共 4 个")});
    phone.fetch(5);
    EXPECT_EQ(phone.bot.events(), std::vector<std::string>{phone.about("✗", "✗ " + phone.code + ": 没有第 5 个，共 4 个")});
    phone.fetch(2);
    auto events = phone.bot.events();
    ASSERT_EQ(events.size(), 1u);
    // The parentheses are percent-encoded because a bare ")" would end the Markdown link too
    // early.
    EXPECT_TRUE(events[0].ends_with("[example.com](https://example.com/a%28b%29)")) << events[0];
    phone.fetch(3);
    events = phone.bot.events();
    ASSERT_EQ(events.size(), 1u);
    // An ftp address is still answered, but not turned into a link.
    EXPECT_EQ(events[0].find("](ftp"), std::string::npos) << events[0];

    phone.fetch();
    // `uploads` has been collecting since the start, so this also shows that asking for positions
    // 2 and 3 uploaded nothing.
    EXPECT_EQ(phone.uploads, (std::vector<std::string>{"refused.zip 3", "report.pdf 8"}));
    events = phone.bot.events();
    // One message for the refused upload and one for each of the two addresses; the upload that
    // succeeded adds none.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].ends_with("\n\n✗ refused.zip: 文件超过上限")) << events[0];
}

TEST(RemoteFilesOut, WithNothingProducedTheOwnerHearsSo) {
    FilesOutPhone phone;
    phone.fetch();
    EXPECT_EQ(phone.bot.events(), std::vector<std::string>{phone.about("✗", "✗ " + phone.code + ": 还没产出文件")});
    // Asking by name when the list is empty names the search text and also says that there are no
    // files yet, so the owner does not blame the spelling.
    phone.fetch(std::nullopt, "报告");
    const auto events = phone.bot.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], phone.about("✗", "✗ " + phone.code + ": 没有路径含「报告」的文件 · 它还没产出文件"));
}

}  // namespace

// Real Claude Code wrote three files outside the task's folder (tests/fixtures/claude/outside):
// one the user never allowed, one allowed whose Write failed (the file was never read), one
// written. "/get" sends only the last; the refused file's bytes never leave.
TEST(RemoteFilesOut, OnlyAFileTheToolsReallyWroteLeavesFromOutsideTheFolder) {
    FilesOutPhone phone;
    const fs::path& cwd = phone.tree.cwd;
    const fs::path outside = phone.tree.root.path() / "outside";
    fs::create_directories(outside);
    testsupport::writeText(outside / "refused.txt", "SECRET tax return");
    testsupport::writeText(outside / "kept.txt", "kept before");
    testsupport::writeText(outside / "written.txt", "written.txt from the agent\n");
    std::string transcript = testsupport::readText(
        fs::path(ZADADIZU_SOURCE_DIR) / "tests/fixtures/claude/outside/ba4315ab-97c3-4c3c-8e39-2e291974c36f.jsonl");
    // Points the recorded paths at this test's folders. The search resumes after the inserted
    // text, because a new path that contained the old one would otherwise be found again without
    // end.
    for (const auto& [recorded, here] : {std::pair{std::string("/tmp/rec-claude-out/outside"), outside.string()},
                                         std::pair{std::string("/tmp/rec-claude-out/proj"), cwd.string()}})
        for (auto at = transcript.find(recorded); at != std::string::npos; at = transcript.find(recorded, at + here.size()))
            transcript.replace(at, recorded.size(), here);
    const fs::path copy = phone.tree.root.path() / "transcript.jsonl";
    testsupport::writeText(copy, transcript);
    // writtenFiles() takes its evidence from this transcript, so it must be set before the fetch.
    phone.session.rolloutPath = copy.string();

    EXPECT_EQ(RemoteFiles::writtenFiles(phone.session), std::set<std::string>{(outside / "written.txt").string()});
    // All three are offered as produced, so only the transcript can tell them apart.
    phone.produced({outside / "refused.txt", outside / "kept.txt", outside / "written.txt"});
    phone.fetch();
    std::string said;
    for (const auto& event : phone.bot.events()) said += event + "\n";
    // The written file is short text and arrives as a message, which is why `uploads` stays empty
    // at the end.
    EXPECT_NE(said.find("written.txt from the agent"), std::string::npos) << said;
    EXPECT_NE(said.find("✗ refused.txt: 不在任务文件夹里，也不是它写的"), std::string::npos) << said;
    EXPECT_NE(said.find("✗ kept.txt: 不在任务文件夹里，也不是它写的"), std::string::npos) << said;
    // The contents are searched for as well as the names, as the refusals do mention the names.
    EXPECT_EQ(said.find("SECRET"), std::string::npos) << said;
    EXPECT_EQ(said.find("kept before"), std::string::npos) << said;
    EXPECT_TRUE(phone.uploads.empty());
}

// Codex's own records: a file change counts once completed, an apply_patch once its output
// reports success; a change only begun, a failed patch or an asked-for call are no evidence.
TEST(RemoteFilesOut, CodexWritesCountOnlyOnceApplied) {
    // Wraps a payload as one line of the session's record; events need their own type as the
    // second argument.
    auto line = [](const Json& payload, const char* type = "response_item") {
        return Json{{"type", type}, {"payload", payload}}.dump();
    };
    const std::string patch = "*** Begin Patch\n*** Add File: /w/a.md\n+x\n*** End Patch\n";
    // A patch and its result are separate records joined by call_id. c1 reports exit code 0 and
    // counts, c2 reports 1, and c3 has no result. Of the events, only the change to e.md has the
    // status "completed"; d.md was just begun and f.md was declined.
    const std::vector<std::string> lines = {
        line({{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"call_id", "c1"}, {"input", patch}}),
        line({{"type", "custom_tool_call_output"}, {"call_id", "c1"}, {"output", "Exit code: 0\nOutput:\nSuccess."}}),
        line({{"type", "custom_tool_call"},
              {"name", "apply_patch"},
              {"call_id", "c2"},
              {"input", "*** Begin Patch\n*** Add File: /w/b.md\n+x\n*** End Patch\n"}}),
        line(
            {{"type", "custom_tool_call_output"}, {"call_id", "c2"}, {"output", "Exit code: 1\nOutput:\nrejected by user"}}),
        line({{"type", "custom_tool_call"},
              {"name", "apply_patch"},
              {"call_id", "c3"},
              {"input", "*** Begin Patch\n*** Add File: /w/c.md\n+x\n*** End Patch\n"}}),
        line({{"type", "patch_apply_begin"}, {"call_id", "c4"}, {"changes", {{"/w/d.md", {{"type", "add"}}}}}}, "event_msg"),
        line({{"type", "item_completed"},
              {"item", {{"type", "FileChange"}, {"status", "completed"}, {"changes", {{"/w/e.md", {{"type", "add"}}}}}}}},
             "event_msg"),
        line({{"type", "item_completed"},
              {"item", {{"type", "FileChange"}, {"status", "declined"}, {"changes", {{"/w/f.md", {{"type", "add"}}}}}}}},
             "event_msg"),
    };
    EXPECT_EQ(RemoteFiles::writtenFiles(lines, "/w"), (std::set<std::string>{"/w/a.md", "/w/e.md"}));
}
