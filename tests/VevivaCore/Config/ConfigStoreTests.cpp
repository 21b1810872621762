/*
 * Checks where a configuration store places its files and how it writes and reads JSON in them,
 * using temporary folders and real file modes. The Sample type takes the place of a stored
 * document: its to_json and from_json pass through the coding helpers, so a write followed by a
 * read exercises the whole path. The store's root is settled first and the other paths follow from
 * it, but nothing is created on disk until a write. Unfit input is expected to throw rather than
 * to be repaired, and the last test checks the integer conversion of the helpers without a store.
 */
#include "VevivaCore/Config/ConfigStore.h"

#include "VevivaCore/Support/LauncherError.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The key names are chosen so that the order of the fields, zeta, note, at, alpha, is not
// alphabetical. Otherwise the test of sorted keys could pass by chance.
struct Sample {
    std::string url;
    std::optional<std::string> note;
    Date at{};
    Json nested;
};

// Found by argument-dependent lookup, so this and from_json have to stay in the same namespace as
// Sample. The keys must match in both, or a round trip would fail.
void to_json(Json& j, const Sample& s) {
    j = Json::object();
    coding::put(j, "zeta", s.url);
    coding::put(j, "note", s.note);
    coding::put(j, "at", s.at);
    coding::put(j, "alpha", s.nested);
}

void from_json(const Json& j, Sample& s) {
    coding::get(j, "zeta", s.url);
    // The note is optional, and documents without this key are still read, as zone.json shows; the
    // fields with plain types are given in each document that is expected to load.
    coding::get(j, "note", s.note);
    coding::get(j, "at", s.at);
    coding::get(j, "alpha", s.nested);
}

}  // namespace

// The order is the given path, then the first variable, then the XDG folder, then the home folder.
// Values that are not absolute are passed over, and "~/x" is one of them, as no tilde is expanded.
// The first variable names the root itself, so "/v" stays "/v", while "/xdg" becomes
// "/xdg/Veviva".
TEST(ConfigStore, RootResolution) {
    const fs::path home = "/home/u";
    struct Case {
        std::optional<fs::path> given;
        const char* veviva;
        const char* xdg;
        fs::path root;
    } cases[] = {
        {std::nullopt, nullptr, nullptr, "/home/u/.config/Veviva"},
        {std::nullopt, "", nullptr, "/home/u/.config/Veviva"},
        {std::nullopt, "relative/dir", nullptr, "/home/u/.config/Veviva"},
        {std::nullopt, "~/x", nullptr, "/home/u/.config/Veviva"},
        {std::nullopt, "/srv/v/../w", nullptr, "/srv/v/../w"},  // taken unchanged
        {std::nullopt, nullptr, "/xdg", "/xdg/Veviva"},
        {std::nullopt, nullptr, "rel", "/home/u/.config/Veviva"},
        {std::nullopt, "/v", "/xdg", "/v"},
        {fs::path("/given"), "/v", "/xdg", "/given"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfigStore::resolveRoot(c.given, c.veviva, c.xdg, home), c.root) << (c.veviva ? c.veviva : "(unset)");
}

TEST(ConfigStore, EnvironmentRootTouchesNothingUntilFirstWrite) {
    TempDir dir;
    fs::path root = dir / "not-yet";
    // The variable has to be set before the store is made, since the default constructor takes its
    // root from the environment.
    testsupport::ScopedEnv env("VEVIVA_HOME", root.string());
    ConfigStore store;
    EXPECT_EQ(store.rootURL(), root);
    EXPECT_EQ(store.hookSocketURL(), root / "hooks.sock");
    EXPECT_EQ(store.configURL(), root / "config.json");
    EXPECT_EQ(store.statusURL(), root / "status.json");
    EXPECT_FALSE(fs::exists(root));
}

// The ID becomes part of a file name, so anything but a UUID could lead out of the folder. Both
// letter cases are accepted and kept as given.
TEST(ConfigStore, RequestAndReceiptPathsNeedAUUID) {
    ConfigStore store(fs::path("/r"));
    EXPECT_EQ(store.requestURL("0F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"),
              fs::path("/r/requests/0F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5B.json"));
    EXPECT_EQ(store.receiptURL("0f2e4c6a-1b3d-4e5f-8a9b-0c1d2e3f4a5b"),
              fs::path("/r/receipts/0f2e4c6a-1b3d-4e5f-8a9b-0c1d2e3f4a5b.json"));
    // Besides empty text and paths, the list holds near misses: 35 characters, 36 characters with
    // a dash out of place, a G that is no hex digit, and a valid ID followed by a line break. A
    // check of length alone, or one that ignores a final line break, would let some through.
    for (std::string bad :
         {"", "../../etc/passwd", "a/b", "0F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5", "0F2E4C6A1B3D-4E5F-8A9B-0C1D2E3F4A5BC",
          "0F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5G", "0F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5B\n"}) {
        try {
            (void)store.requestURL(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const LauncherError& error) {
            EXPECT_EQ(error.kind(), LauncherError::Kind::operation);
            EXPECT_STREQ(error.what(), "无效的启动请求 ID。");
        }
        EXPECT_THROW((void)store.receiptURL(bad), LauncherError);
    }
}

// The modes are checked on the root and on the folder beneath it, because one write creates both
// and either could be left open to other users.
TEST(ConfigStore, WriterMakesPrivateFoldersAndFiles) {
    TempDir dir;
    ConfigStore store(dir / "root");
    fs::path file = store.rootURL() / "sub" / "sample.json";
    store.write(Sample{"https://a.example/x/y", std::nullopt, Date{}, Json::object()}, file);
    EXPECT_EQ(testsupport::fileMode(store.rootURL()), 0700u);
    EXPECT_EQ(testsupport::fileMode(file.parent_path()), 0700u);
    EXPECT_EQ(testsupport::fileMode(file), 0600u);

    // An existing folder keeps its mode; an existing file is narrowed to 0600.
    fs::create_directories(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    testsupport::writeText(dir / "open" / "f.json", "{}");
    ::chmod((dir / "open" / "f.json").c_str(), 0644);
    store.writeJSON(Json::object(), dir / "open" / "f.json");
    EXPECT_EQ(testsupport::fileMode(dir / "open"), 0755u);
    EXPECT_EQ(testsupport::fileMode(dir / "open" / "f.json"), 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "open"), fs::directory_iterator()), 1);
}

TEST(ConfigStore, WriterSortsKeysAndKeepsSlashes) {
    TempDir dir;
    ConfigStore store(dir.path());
    // The date carries 750 ms on purpose. Rounding would give 22:13:21, so the expected 22:13:20
    // shows that the fraction is cut off. The nested object lists b before a and d before c to
    // test sorting at depth.
    Sample sample{"https://host/path", "n", Date{} + std::chrono::seconds(1700000000) + std::chrono::milliseconds(750),
                  Json{{"b", 1}, {"a", Json{{"d", 1}, {"c", 2}}}}};
    store.write(sample, dir / "s.json");
    std::string text = testsupport::readText(dir / "s.json");
    EXPECT_NE(text.find("\"https://host/path\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_LT(text.find("\"alpha\""), text.find("\"at\""));
    EXPECT_LT(text.find("\"at\""), text.find("\"note\""));
    EXPECT_LT(text.find("\"c\""), text.find("\"d\""));
    EXPECT_NE(text.find("\"2023-11-14T22:13:20Z\""), std::string::npos) << text;
    EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed

    auto back = store.read<Sample>(dir / "s.json");
    EXPECT_EQ(back.at, Date{} + std::chrono::seconds(1700000000));  // the fraction is gone
    EXPECT_EQ(back.note, "n");
}

TEST(ConfigStore, ReaderRefusesFractionalDatesAndBadFiles) {
    TempDir dir;
    ConfigStore store(dir.path());
    testsupport::writeText(dir / "frac.json", R"({"zeta":"u","at":"2023-11-14T22:13:20.5Z","alpha":{}})");
    EXPECT_THROW(store.read<Sample>(dir / "frac.json"), JsonDecodingError);
    testsupport::writeText(dir / "zone.json", R"({"zeta":"u","at":"2023-11-15T06:13:20+08:00","alpha":{}})");
    // 06:13:20 at +08:00 is 22:13:20 UTC on the day before, which is second 1700000000, so the
    // offset is applied and not ignored.
    EXPECT_EQ(store.read<Sample>(dir / "zone.json").at, Date{} + std::chrono::seconds(1700000000));
    // Dates the clock cannot hold are refused, not wrapped.
    for (const char* far : {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        testsupport::writeText(dir / "far.json", std::string(R"({"zeta":"u","at":")") + far + R"(","alpha":{}})");
        EXPECT_THROW(store.read<Sample>(dir / "far.json"), JsonDecodingError) << far;
    }
    testsupport::writeText(dir / "type.json", R"({"zeta":5,"at":"2023-11-14T22:13:20Z","alpha":{}})");
    EXPECT_THROW(store.read<Sample>(dir / "type.json"), JsonDecodingError);
    testsupport::writeText(dir / "broken.json", R"({"zeta":)");
    // Broken syntax is held only to some exception, whereas a wrong type or date must give a
    // decoding error and a missing file a system error. Callers can tell an absent file from a bad
    // one.
    EXPECT_THROW(store.read<Sample>(dir / "broken.json"), std::exception);
    EXPECT_THROW(store.read<Sample>(dir / "missing.json"), std::system_error);
    // Refused before anything recursive touches them: a document nested too deep, and a NUL
    // that would end the text early.
    testsupport::writeText(dir / "deep.json", R"({"zeta":"u","at":"2023-11-14T22:13:20Z","alpha":)" +
                                                  std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_THROW(store.readJSON(dir / "deep.json"), JsonDecodingError);
    // The NUL is added to a std::string as a character, so it and the text behind it reach the
    // file. In a plain literal the string would have ended there and the case would test nothing.
    testsupport::writeText(dir / "nul.json",
                           std::string(R"({"zeta":"u","at":"2023-11-14T22:13:20Z","alpha":{}})") + '\0' + "junk");
    EXPECT_THROW(store.read<Sample>(dir / "nul.json"), JsonDecodingError);
}

TEST(ConfigStore, WriteFailureReachesTheCaller) {
    TempDir dir;
    testsupport::writeText(dir / "file", "x");
    ConfigStore store(dir / "file");  // the root is a file: no folder can be made under it
    EXPECT_THROW(store.writeJSON(Json::object(), store.configURL()), std::system_error);
}

// Each number is tried against three widths. Wrapped, 18446744073709551615 would read as -1 in 64
// bits, -1 as 4294967295 in an unsigned field, and 4294967295 as -1 in a signed 32-bit one; such
// values must throw instead.
TEST(JsonCoding, IntegersOutOfTheFieldsRangeAreRefusedNotWrapped) {
    struct Case {
        const char* json;
        bool fitsInt64;
        bool fitsInt32;
        bool fitsUInt32;
    } cases[] = {
        {R"({"n":9223372036854775807})", true, false, false},
        {R"({"n":9223372036854775808})", false, false, false},
        {R"({"n":18446744073709551615})", false, false, false},
        {R"({"n":-1})", true, true, false},
        {R"({"n":4294967295})", true, false, true},
        {R"({"n":-2147483648})", true, true, false},
    };
    for (const auto& c : cases) {
        Json value = Json::parse(c.json);
        std::int64_t i64 = 0;
        std::int32_t i32 = 0;
        std::uint32_t u32 = 0;
        // The test macros are built to act as single statements, so each else belongs to the if
        // above it even without braces.
        if (c.fitsInt64) EXPECT_NO_THROW(coding::get(value, "n", i64)) << c.json;
        else EXPECT_THROW(coding::get(value, "n", i64), JsonDecodingError) << c.json;
        if (c.fitsInt32) EXPECT_NO_THROW(coding::get(value, "n", i32)) << c.json;
        else EXPECT_THROW(coding::get(value, "n", i32), JsonDecodingError) << c.json;
        if (c.fitsUInt32) EXPECT_NO_THROW(coding::get(value, "n", u32)) << c.json;
        else EXPECT_THROW(coding::get(value, "n", u32), JsonDecodingError) << c.json;
    }
}
