#include "cli/options.h"

#include <gtest/gtest.h>

#include "cli/terminal_screen.h"

namespace lanxi {
namespace {

TEST(ParseCliOptions, AcceptsTheDocumentedForms) {
    std::string error;
    auto none = ParseCliOptions({}, error);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Server, "");
    EXPECT_EQ(none->Account, "");
    EXPECT_EQ(none->Status, 1);

    auto all = ParseCliOptions({"--server", "127.0.0.1:8080", "--account=12345", "--status", "5"}, error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->Server, "127.0.0.1:8080");
    EXPECT_EQ(all->Account, "12345");
    EXPECT_EQ(all->Status, 5);
}

TEST(ParseCliOptions, RefusesBadCommandLines) {
    const std::vector<std::vector<std::string>> bad = {
        {"--password", "x"},           // never from an argument
        {"--status", "6"},             // 离线 is no login status
        {"--status", "-1"},
        {"--status"},
        {"--account", "12a"},
        {"--account", "123456789012"},
        {"--server", "localhost"},
        {"--server", ":80"},
        {"extra"},
    };
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(ParseCliOptions(args, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(CaptchaFileName, ByContent) {
    EXPECT_EQ(CaptchaFileName(std::string("\x89PNG\r\n\x1a\n", 8)), "captcha.png");
    EXPECT_EQ(CaptchaFileName("GIF89a..."), "captcha.gif");
    EXPECT_EQ(CaptchaFileName("\xff\xd8\xff\xe0"), "captcha.jpg");
    EXPECT_EQ(CaptchaFileName(""), "captcha.jpg");
}

}  // namespace
}  // namespace lanxi
