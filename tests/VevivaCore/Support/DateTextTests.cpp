// Dates and times the user reads come out in Chinese under any process locale.
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Support/DateText.h"
#include "VevivaCore/Support/RelativeTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

using namespace veviva;

namespace {

// 2026-03-06 14:05:09 UTC, a Friday; 2025-12-31 23:59:30 UTC, already New Year's Day in Shanghai.
const Date friday = dateFromSeconds(1'772'805'909);
const Date newYearsEve = dateFromSeconds(1'767'225'570);

struct Row {
    std::string text;
    std::string expected;
};

std::vector<Row> table() {
    using namespace std::chrono_literals;
    return {
        {datetext::clockTime(friday, "UTC"), "14:05"},
        {datetext::clockTime(friday, "Asia/Shanghai"), "22:05"},
        {datetext::format(friday, "yyyy-MM-dd HH:mm EEEE", "UTC"), "2026-03-06 14:05 星期五"},
        {datetext::format(friday, "M月d日 EEE", "UTC"), "3月6日 周五"},
        {datetext::format(friday, "ah:mm", "UTC"), "下午2:05"},
        {datetext::format(newYearsEve, "yyyy年M月d日 EEEE HH:mm", "Asia/Shanghai"), "2026年1月1日 星期四 07:59"},
        {datetext::format(newYearsEve, "MMMM", "UTC"), "十二月"},
        {relativetime::shortChinese(friday + 2h, friday), "2小时后"},
        {relativetime::shortChinese(friday - 3min, friday), "3分钟前"},
    };
}

constexpr const char* childVariable = "ZADADIZU_DATE_TABLE_CHILD";
constexpr const char* marker = "--- date table ---\n";

}  // namespace

TEST(DateText, ChineseWhateverTheProcessLocale) {
    const auto rows = table();
    std::string expected;
    for (const auto& row : rows) expected += row.expected + "\n";
    if (std::getenv(childVariable)) {
        // The child's part: print what this process made of the table.
        std::string printed;
        for (const auto& row : rows) printed += row.text + "\n";
        std::cout << marker << printed << marker << std::flush;
        return;
    }
    for (const auto& row : rows) EXPECT_EQ(row.text, row.expected);

    // The locale is read once per process, so each language gets a process of its own:
    // this test again, with nothing of the locale variables but the ones set here.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    for (const char* language : {"C", "zh_CN.UTF-8"}) {
        auto environment = ChildProcess::currentEnvironment();
        std::erase_if(environment, [](const auto& entry) {
            return entry.first == "LANG" || entry.first == "LANGUAGE" || entry.first.starts_with("LC_");
        });
        environment["LANG"] = language;
        environment["LC_ALL"] = language;
        environment[childVariable] = "1";
        const auto outcome = ChildProcess::run({.executable = self,
                                                .arguments = {"--gtest_filter=DateText.ChineseWhateverTheProcessLocale"},
                                                .environment = environment,
                                                .timeoutSeconds = 120});
        ASSERT_TRUE(outcome.result) << language;
        ASSERT_EQ(outcome.result->status, 0) << language << "\n" << outcome.result->output << outcome.result->error;
        const std::string& output = outcome.result->output;
        const auto begin = output.find(marker);
        const auto end = output.find(marker, begin + 1);
        ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << output;
        const auto start = begin + std::string_view(marker).size();
        EXPECT_EQ(output.substr(start, end - start), expected) << "LANG=" << language;
    }
}
