// The launcher's files in the configuration folder: configuration, status, requests, receipts.
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Support/LauncherError.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs a ConfigStore against a temporary folder and checks what reaches the disk, what comes back
// and what is refused. The tests write through the store's own save methods, then damage files by
// hand with writeText or writeJSON to see how loading reacts. A bad configuration or status
// throws, while a bad receipt is passed over so that the others still load. The sample builders
// and this id are shared, and every test makes its own TempDir, so no test depends on another's
// files.
const std::string requestID = "0F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";

LauncherConfiguration sampleConfiguration() {
    return LauncherConfiguration{
        .version = 1,
        .proxy =
            {.enabled = true, .protocol = ProxyProtocol::http, .host = "127.0.0.1", .port = 7897, .bypass = {"localhost"}},
        .profiles = {AppProfile{.id = "t", .name = "Tool", .kind = AppKind::cli, .path = "/usr/bin/t", .arguments = {"-v"}}},
    };
}

// The time is a whole number of seconds because the JSON dates carry no fraction; a finer time
// would not compare equal after a round trip.
LaunchRecord sampleRecord(std::string profileID) {
    return LaunchRecord{.profileID = profileID,
                        .state = LaunchState::exited,
                        .launchedAt = Date{} + std::chrono::seconds(1767225600),
                        .message = "CLI 已退出（状态 0）。",
                        .pid = 12,
                        .requestID = requestID};
}

}  // namespace

TEST(LauncherFiles, ConfigurationDefaultsSaveAndCheck) {
    TempDir dir;
    ConfigStore store(dir / "root");
    SimulatedWorkspace workspace;
    EXPECT_EQ(store.load(workspace), LauncherConfiguration::defaults(workspace));
    EXPECT_FALSE(fs::exists(store.configURL()));  // defaults are not written

    store.save(sampleConfiguration());
    // Mode 0600 lets the owner alone read and write the file.
    EXPECT_EQ(testsupport::fileMode(store.configURL()), 0600u);
    EXPECT_EQ(store.load(workspace), sampleConfiguration());

    // A configuration that fails its check is neither written nor returned.
    auto bad = sampleConfiguration();
    bad.version = 2;
    // The text is taken before the failing save, so the comparison after it shows that the old
    // file survived byte for byte.
    std::string before = testsupport::readText(store.configURL());
    try {
        store.save(bad);
        ADD_FAILURE() << "saved";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message(), "不支持的配置版本：2");
    }
    EXPECT_EQ(testsupport::readText(store.configURL()), before);

    // writeJSON does not run the check that save runs, which is how a version 2 file gets onto the
    // disk for load to refuse.
    store.writeJSON(Json(bad), store.configURL());
    EXPECT_THROW(store.load(workspace), LauncherError);
    testsupport::writeText(store.configURL(), "{");
    EXPECT_THROW(store.load(workspace), std::exception);
    EXPECT_EQ(testsupport::readText(store.configURL()), "{");  // never overwritten by a load
}

TEST(LauncherFiles, Status) {
    TempDir dir;
    ConfigStore store(dir.path());
    EXPECT_EQ(store.loadStatus(), std::nullopt);
    // A JSON null counts as no status, just like a missing file. An object without its required
    // keys is an error instead.
    testsupport::writeText(store.statusURL(), "null");
    EXPECT_EQ(store.loadStatus(), std::nullopt);
    testsupport::writeText(store.statusURL(), "{\"version\": 1}");
    EXPECT_THROW(store.loadStatus(), JsonDecodingError);

    LauncherStatus status{
        .version = 1,
        .updatedAt = Date{} + std::chrono::seconds(1767225600),
        .proxy = ProxyCheckResult::make(false, Date{} + std::chrono::seconds(1767225601), "x", sampleConfiguration().proxy),
        .launches = {sampleRecord("t")}};
    store.saveStatus(status);
    auto back = store.loadStatus();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->updatedAt, status.updatedAt);
    EXPECT_EQ(back->startedAt, std::nullopt);
    EXPECT_EQ(back->proxy, status.proxy);
    EXPECT_EQ(back->launches, status.launches);
    // An unset optional leaves its key out of the file; it is not written as null.
    EXPECT_EQ(testsupport::readText(store.statusURL()).find("startedAt"), std::string::npos);
}

TEST(LauncherFiles, Requests) {
    TempDir dir;
    ConfigStore store(dir.path());
    CLILaunchRequest request{.id = requestID,
                             .createdAt = Date{} + std::chrono::seconds(1767225600),
                             .configuration = sampleConfiguration(),
                             .profile = sampleConfiguration().profiles[0]};
    store.saveRequest(request);
    std::string text = testsupport::readText(store.requestURL(requestID));
    EXPECT_EQ(text.find("launchPath"), std::string::npos);
    // 1767225600 seconds after the epoch is midnight UTC on 1 January 2026, written as ISO 8601
    // text with a Z.
    EXPECT_NE(text.find("\"2026-01-01T00:00:00Z\""), std::string::npos);
    EXPECT_EQ(store.loadRequest(requestID), request);
    request.launchPath = "/usr/bin:/bin";
    // Saving again under the same id replaces the earlier request.
    store.saveRequest(request);
    EXPECT_EQ(store.loadRequest(requestID).launchPath, "/usr/bin:/bin");

    request.id = "not-a-uuid";
    EXPECT_THROW(store.saveRequest(request), LauncherError);
    // The id becomes part of a file path, so it must be a UUID before it is used; "../config"
    // would otherwise climb out of the folder.
    EXPECT_THROW(store.loadRequest("../config"), LauncherError);
    // A well-formed id without a file gives a system error, so callers can tell it from a
    // malformed id.
    EXPECT_THROW(store.loadRequest("1F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"), std::system_error);  // missing
}

TEST(LauncherFiles, Receipts) {
    TempDir dir;
    ConfigStore store(dir.path());
    EXPECT_TRUE(store.loadReceipts().empty());
    EXPECT_FALSE(fs::exists(store.receiptsURL()));  // nothing created

    try {
        store.saveReceipt(sampleRecord("t"), "word");
        ADD_FAILURE();
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message(), "无效的启动请求 ID。");
    }
    // The id is checked before the folder is made, so a refused receipt leaves nothing behind.
    EXPECT_FALSE(fs::exists(store.receiptsURL()));

    store.saveReceipt(sampleRecord("a"), requestID);
    // This id differs from the requestID inside the record, and the receipt still loads: the two
    // are not compared.
    store.saveReceipt(sampleRecord("b"), "2F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    // The next five files probe the filter. A leading dot does not exclude a file, but the
    // extension must be exactly ".json" in lower case, and content that does not parse or decode
    // is skipped without an error.
    store.writeJSON(Json(sampleRecord("hidden")), store.receiptsURL() / ".hidden.json");
    store.writeJSON(Json(sampleRecord("upper")), store.receiptsURL() / "3F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5B.JSON");
    store.writeJSON(Json(sampleRecord("other")), store.receiptsURL() / "x.txt");
    store.writeJSON(Json::object({{"a", 1}}), store.receiptsURL() / "junk.json");
    testsupport::writeText(store.receiptsURL() / "broken.json", "{");

    std::vector<std::string> ids;
    for (const auto& record : store.loadReceipts()) ids.push_back(record.profileID);
    // Sorted here because a folder listing has no fixed order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "hidden"}));
}
