/*
 * Prepares folders in different states and checks which are accepted, which are refused and with
 * what kind of problem. No value from prepare means the folder can be used. Existing folders keep
 * the mode they had, whether accepted or refused, and a missing one is made with its parents as
 * 0700.
 */
#include "Platform/Files/PrivateFolder.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
namespace fs = std::filesystem;
using Kind = privatefolder::Problem::Kind;

TEST(PrivateFolder, MadeWhenMissingUsedWhenPrivateOrReadableRefusedOtherwise) {
    testsupport::TempDir temp;
    const fs::path missing = temp / "a" / "b" / "Veviva";
    EXPECT_EQ(privatefolder::prepare(missing), std::nullopt);
    EXPECT_EQ(testsupport::fileMode(missing), 0700u);

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        // Nothing here means prepare must accept the folder.
        std::optional<Kind> refused;
        // Left empty for the link and the file, where no folder mode is checked.
        std::optional<unsigned> modeAfter;
    };
    const std::vector<Case> cases{
        {"private", [](auto& p) { fs::create_directory(p), ::chmod(p.c_str(), 0700); }, std::nullopt, 0700u},
        {"readable by others", [](auto& p) { fs::create_directory(p), ::chmod(p.c_str(), 0755); }, std::nullopt, 0755u},
        {"group writable", [](auto& p) { fs::create_directory(p), ::chmod(p.c_str(), 0770); }, Kind::writableByOthers,
         0770u},
        {"world writable sticky", [](auto& p) { fs::create_directory(p), ::chmod(p.c_str(), 01777); },
         Kind::writableByOthers, 01777u & 0777u},
        {"a link to a private folder",
         [](auto& p) {
             fs::create_directory(p.string() + ".real");
             ::chmod((p.string() + ".real").c_str(), 0700);
             // The target is itself a private folder, so the link alone is the reason for the
             // refusal.
             fs::create_directory_symlink(p.string() + ".real", p);
         },
         Kind::link, std::nullopt},
        {"a file", [](auto& p) { testsupport::writeText(p, ""); }, Kind::notFolder, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index gives each case its own path. The subtraction works because c refers
        // into cases; a copy would break it.
        const fs::path folder = temp / ("f-" + std::to_string(&c - cases.data()));
        c.make(folder);
        auto problem = privatefolder::prepare(folder);
        EXPECT_EQ(problem ? std::optional<Kind>(problem->kind) : std::nullopt, c.refused);
        if (problem) {
            EXPECT_NE(problem->description.find(folder.string()), std::string::npos);
        }
        if (c.modeAfter) {
            // The mask drops the sticky bit, so 01777 is compared as 0777.
            EXPECT_EQ(testsupport::fileMode(folder) & 0777u, *c.modeAfter);  // never re-moded
        }
    }

    // A parent that cannot be written: the system's error.
    const fs::path locked = temp / "locked";
    // Mode 0500 still lets the owner enter and list the folder but not create anything in it,
    // hence EACCES.
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    // Root would write there anyway: the attempt runs without that right.
    EXPECT_TRUE(testsupport::withoutOverridingFileModes([&] {
        auto problem = privatefolder::prepare(locked / "Veviva");
        // Inside the lambda a failed ASSERT returns from the lambda only, so the mode is still
        // restored below and the temporary folder can be removed.
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->kind, Kind::cannotCreate);
        EXPECT_EQ(problem->error, EACCES);
    }));
    ::chmod(locked.c_str(), 0700);
}
