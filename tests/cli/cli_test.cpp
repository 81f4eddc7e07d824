/*
 * Checks the command-line parser and two terminal helpers against exact expected results.
 * ParseCliOptions takes the argument vector and an error string, and returns a result that tests
 * false, with the error filled in, when it refuses. Its accepted forms include a flag followed by
 * its value, flag=value, repeated flags gathered into lists, and -- ending the options.
 * TerminalScreen writes into an in-memory stream so its printed bytes can be compared whole.
 * CaptchaFileName picks a file name from the image's leading bytes.
 */
#include "cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/terminal_screen.h"

namespace lanxi {
namespace {

TEST(ParseCliOptions, AcceptsTheDocumentedForms) {
    std::string error;
    // With no arguments the server and account stay empty and the status defaults to 1.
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

    auto files = ParseCliOptions({"--workdir", "/srv/岚汐", "--password-file=secret"}, error);
    ASSERT_TRUE(files) << error;
    EXPECT_EQ(files->Workdir, "/srv/岚汐");
    EXPECT_EQ(files->PasswordFile, "secret");

    // ExplainChat is 0 without a chat flag, 1 with --group and 2 with --temp. The flags may come
    // before or after --explain, and a message after -- may start with dashes or be empty.
    struct Explain {
        std::vector<std::string> args;
        int chat;
        const char* from;
        const char* text;
    } explains[] = {
        {{"--explain", "你好"}, 0, "", "你好"},
        {{"--group", "--explain", "--from=10001", "hi 1"}, 1, "10001", "hi 1"},
        {{"--explain", "--temp", "--", "--help"}, 2, "", "--help"},
        {{"--explain", "--", ""}, 0, "", ""},
    };
    for (const auto& c : explains) {
        auto one = ParseCliOptions(c.args, error);
        ASSERT_TRUE(one) << c.text << ": " << error;
        EXPECT_TRUE(one->Explain);
        EXPECT_FALSE(one->Help);
        EXPECT_EQ(one->ExplainChat, c.chat);
        EXPECT_EQ(one->ExplainFrom, c.from);
        EXPECT_EQ(one->ExplainText, c.text);
    }

    auto oneBot = ParseCliOptions({"--onebot-http", "5700", "--onebot-ws=0.0.0.0:6700", "--onebot-ws-reverse",
                                   "ws://127.0.0.1:8080/ws", "--onebot-ws-reverse", "ws://127.0.0.1:8081/",
                                   "--onebot-post", "http://127.0.0.1:9000/", "--onebot-token-file", "token"},
                                  error);
    ASSERT_TRUE(oneBot) << error;
    EXPECT_EQ(oneBot->OneBotHttp, "5700");
    EXPECT_EQ(oneBot->OneBotWs, "0.0.0.0:6700");
    EXPECT_EQ(oneBot->OneBotReverse, (std::vector<std::string>{"ws://127.0.0.1:8080/ws", "ws://127.0.0.1:8081/"}));
    EXPECT_EQ(oneBot->OneBotPost, std::vector<std::string>{"http://127.0.0.1:9000/"});
    EXPECT_EQ(oneBot->OneBotTokenFile, "token");

    // Ports from 1 to 65535 pass, a leading zero is allowed as in 08080, and the Server string is
    // kept exactly as given.
    for (const char* server : {"h:1", "h:65535", "[::1]:08080"}) {
        auto one = ParseCliOptions({"--server", server}, error);
        ASSERT_TRUE(one) << server << ": " << error;
        EXPECT_EQ(one->Server, server);
    }
}

TEST(ParseCliOptions, RefusesBadCommandLines) {
    // Each line must be refused with a reason. The list covers ports of 0, 000, over 65535 or too
    // long for a number; a missing port or host; an account with letters or twelve digits; a flag
    // without its value or with an empty one; a stray word; and explain forms with no message, two
    // messages, two chat flags or a non-numeric --from.
    const std::vector<std::vector<std::string>> bad = {
        {"--password", "x"},  // never from an argument
        {"--status", "6"},    // 离线 is no login status
        {"--status", "-1"},
        {"--status"},
        {"--account", "12a"},
        {"--account", "123456789012"},
        {"--server", "localhost"},
        {"--server", ":80"},
        {"--server", "127.0.0.1:99999"},
        {"--server", "127.0.0.1:65536"},
        {"--server", "127.0.0.1:0"},
        {"--server", "127.0.0.1:000"},
        {"--server", "127.0.0.1:"},
        {"--server", "127.0.0.1:99999999999999999999"},
        {"extra"},
        {"--workdir"},
        {"--workdir="},
        {"--password-file"},
        {"--explain"},            // no message
        {"--explain", "a", "b"},  // two messages
        {"--group", "hi"},        // a message without --explain
        {"--group", "--temp", "--explain", "hi"},
        {"--explain", "--from", "x1", "hi"},
        {"--onebot-http", "0"},
        {"--onebot-http", "127.0.0.1:"},
        {"--onebot-ws", "host:70000"},
        {"--onebot-ws-reverse"},
        {"--onebot-token-file="},
    };
    for (const auto& args : bad) {
        // The error string is fresh for each case, so the non-empty check cannot be met by text
        // left over from an earlier case.
        std::string error;
        EXPECT_FALSE(ParseCliOptions(args, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

// Chat text cannot drive the operator's terminal: control characters are shown as a
// stand-in and an inbox row stays one line; the robot's own CR LF still breaks a message.
TEST(TerminalScreen, ControlCharactersNeverReachTheTerminal) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // open_memstream gives a FILE that writes into a malloc'd buffer. The buffer and size are
    // final only after fclose, and the buffer must then be freed.
    std::FILE* out = ::open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    {
        // The screen lives in this block, so it is destroyed before the stream is closed and read.
        std::istringstream in;
        TerminalScreen screen(in, out);
        // The chat text holds an escape sequence ended by BEL, CR LF, tabs, DEL, a NUL and a lone
        // LF. The NUL is appended as a char because a string literal would end at it.
        const std::string chat = std::string("a\x1b]0;owned\x07" "b\r\n好友\t1:1:1\tforged\x7f") + '\0' + "c\nd";
        screen.AddInboxRow("好友", "9:5:7", "来自好友：1的消息：" + chat);
        screen.ShowMessage("第一行\r\n第二行\x1b[2J", "");
        screen.PrintRow("最新版本：1.4\r\n好友");
    }
    std::fclose(out);
    std::string printed(buffer, size);
    std::free(buffer);
    // s is the byte sequence that each refused control character is printed as.
    const std::string s = "\xEF\xBF\xBD";
    // In the inbox row, ESC, BEL, CR, LF, DEL and NUL each become s while tabs pass through, so
    // the row stays on one line. ShowMessage turns its CR LF into one newline but still replaces
    // ESC. PrintRow prints its CR and LF as s each. Every call ends with one newline.
    EXPECT_EQ(printed, reinterpret_cast<const char*>(u8"好友\t9:5:7\t来自好友：1的消息：a") + s + "]0;owned" + s + "b" +
                           s + s + reinterpret_cast<const char*>(u8"好友") + "\t1:1:1\tforged" + s + s + "c" + s +
                           "d\n" + reinterpret_cast<const char*>(u8"第一行\n第二行") + s + "[2J\n" +
                           reinterpret_cast<const char*>(u8"最新版本：1.4") + s + s +
                           reinterpret_cast<const char*>(u8"好友") + "\n");
}

TEST(CaptchaFileName, ByContent) {
    // The name follows the content's leading bytes, and empty content gets captcha.jpg.
    EXPECT_EQ(CaptchaFileName(std::string("\x89PNG\r\n\x1a\n", 8)), "captcha.png");
    EXPECT_EQ(CaptchaFileName("GIF89a..."), "captcha.gif");
    EXPECT_EQ(CaptchaFileName("\xff\xd8\xff\xe0"), "captcha.jpg");
    EXPECT_EQ(CaptchaFileName(""), "captcha.jpg");
}

}  // namespace
}  // namespace lanxi
