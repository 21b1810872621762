// The step that hides token-like secrets in text that leaves the machine.
#include "VevivaCore/Support/Redaction.h"

#include <gtest/gtest.h>

using veviva::redaction::redact;

TEST(Redaction, HidesSecretValuesAndKeepsTheirNames) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"curl -H 'Authorization: Bearer abc.def-123' https://x", "curl -H 'Authorization: Bearer [REDACTED]' https://x"},
        {"authorization=Basic dXNlcjpwYXNzd29yZA==", "authorization=Basic [REDACTED]"},
        {"send it with bearer sk-live-7f3a9c2e", "send it with bearer [REDACTED]"},
        {"export OPENAI_API_KEY=sk-proj-abc123", "export OPENAI_API_KEY=[REDACTED]"},
        {"GITHUB_TOKEN=\"ghp_x y\" make", "GITHUB_TOKEN=[REDACTED] make"},
        {"client_secret = s3cr3t&next=1", "client_secret = [REDACTED]&next=1"},
        {"DB_PASSWORD_PROD='hunter 2'", "DB_PASSWORD_PROD=[REDACTED]"},
        {"mysql --password=hunter2 -u root", "mysql --password=[REDACTED] -u root"},
        {"gh auth login --token ghp_abc", "gh auth login --token [REDACTED]"},
        {"sha 0123456789abcdef0123456789ABCDEF here", "sha [REDACTED] here"},
        {"key AbCdEfGhIjKlMnOpQrStUvWxYz0123456789AbCdEf== end", "key [REDACTED] end"},
        // Things that only look alike stay.
        {"Basic Authentication is enabled", "Basic Authentication is enabled"},
        {"the sort_key column", "the sort_key column"},
        {"commit 8669a7b and uuid 01a26e73-c687-77c3-bf9b-1d6c99d1bd95",
         "commit 8669a7b and uuid 01a26e73-c687-77c3-bf9b-1d6c99d1bd95"},
        {"/usr/lib/x86_64-linux-gnu/Qt6/libQt6Widgets.so.6.4.2/Sources/Main.swift",
         "/usr/lib/x86_64-linux-gnu/Qt6/libQt6Widgets.so.6.4.2/Sources/Main.swift"},
        {"a_very_long_snake_case_identifier_without_any_digits_at_all",
         "a_very_long_snake_case_identifier_without_any_digits_at_all"},
        {"用户：把按钮改成蓝色", "用户：把按钮改成蓝色"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact(c.text), c.expected) << c.text;
}

TEST(Redaction, IsStableOnItsOwnOutput) {
    std::string once = redact("OPENAI_API_KEY=sk-abc Authorization: Bearer tok123 --token x");
    EXPECT_EQ(redact(once), once);
}
