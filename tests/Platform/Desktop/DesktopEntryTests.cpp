// The desktop entry reader: the keys of the "[Desktop Entry]" group only, as the file
// has them, and nothing for a file that cannot be read.
#include "Platform/Desktop/DesktopEntry.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace veviva;

TEST(DesktopEntry, ReadsTheKeysOfItsOwnGroup) {
    testsupport::TempDir dir;
    testsupport::writeText(dir / "app.desktop",
                           "# a comment\r\n"
                           "Name=Before any group\n"
                           "[Desktop Entry]\r\n"
                           "Type=Application\r\n"
                           "Name = Tool \n"
                           "Name[de]=Werkzeug\n"
                           "Name=Second\n"
                           "Exec=\"/opt/My Tool/run\" %U\n"
                           "not a key\n"
                           "[Desktop Action New]\n"
                           "Exec=/opt/other\n");
    auto keys = desktopentry::read(dir / "app.desktop");
    ASSERT_TRUE(keys);
    EXPECT_EQ(
        *keys,
        (std::map<std::string, std::string>{
            {"Type", "Application"}, {"Name", "Tool "}, {"Name[de]", "Werkzeug"}, {"Exec", "\"/opt/My Tool/run\" %U"}}));
    EXPECT_EQ(desktopentry::execProgram(keys->at("Exec")), "/opt/My Tool/run");
    EXPECT_EQ(desktopentry::read(dir / "missing.desktop"), std::nullopt);
    testsupport::writeText(dir / "empty.desktop", "");
    EXPECT_EQ(desktopentry::read(dir / "empty.desktop"), (std::map<std::string, std::string>{}));
}

// A process running the program is the entry's application only when nothing but field
// codes follows the program: "sh -c …" or "env A=1 app" would make every shell or env one.
TEST(DesktopEntry, StartsItsProgramAlone) {
    const std::vector<std::pair<std::string, bool>> table{
        {"/usr/bin/tool", true},
        {"  /usr/bin/tool %U", true},
        {"\"/opt/My Tool/run\" %f %i %c %k", true},
        {"/usr/bin/tool %U %F", true},
        {"/usr/bin/tool --new-window", false},
        {"/usr/bin/tool %%U", false},  // a literal "%U" argument, not a field code
        {"/usr/bin/tool %x", false},
        {"env A=1 /usr/bin/tool", false},
        {"sh -c \"tool %u\"", false},
        {"\"/opt/unterminated %U", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& [exec, alone] : table) EXPECT_EQ(desktopentry::startsProgramAlone(exec), alone) << exec;
}

TEST(DesktopEntry, ExecArgumentsLeaveOutFieldCodes) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> table{
        {"/bin/sleep 300", {"300"}},
        {"tool %U", {}},
        {"\"/opt/My Tool/run\" --name \"a b\" %F --x", {"--name", "a b", "--x"}},
        {"tool 100%% --file=%f", {"100%", "--file="}},
        {"tool \"open", {}},
        {"", {}},
    };
    for (const auto& [exec, arguments] : table) EXPECT_EQ(desktopentry::execArguments(exec), arguments) << exec;
}
