#include "channel/events.h"
#include "foundation/charsets.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace lanxi {
namespace {

std::string Fixture(const std::string& name) {
    // Read in binary so GBK bytes and `\r\n` reach the parsers unchanged.
    std::ifstream in(std::string(LANXI_SOURCE_DIR) + "/tests/fixtures/webqq/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ClassifyElement, ByTheElementsOwnPollType) {
    struct Case {
        const char* name;
        std::string element;
        ElementClass::Action action;
        EventKind kind;
    };
    // The kind is matched without regard to letter case and with free spacing. Only the element's
    // own top-level `poll_type` counts, so a kick name inside `value` or inside a string never
    // makes a kick. Rows for Kick and Skip leave the kind defaulted.
    const Case cases[] = {
        {"friend", R"({"poll_type":"message","value":{}})", ElementClass::Route, EventKind::Message},
        {"group", R"({"poll_type":"group_message"})", ElementClass::Route, EventKind::GroupMessage},
        {"temporary chat", R"({"poll_type":"sess_message"})", ElementClass::Route, EventKind::TempMessage},
        {"group notice", R"({"poll_type":"sys_g_msg"})", ElementClass::Route, EventKind::GroupSystem},
        {"shake", R"({"poll_type":"shake_message"})", ElementClass::Route, EventKind::Shake},
        {"group web", R"({"poll_type":"group_web_message"})", ElementClass::Route, EventKind::GroupWebMessage},
        {"any letter case", R"({"poll_type":"Message"})", ElementClass::Route, EventKind::Message},
        {"spaces and line breaks", "{ \"poll_type\" :\r\n \"sys_g_msg\" }", ElementClass::Route,
         EventKind::GroupSystem},
        {"kick", R"({"poll_type":"kick_message","value":{}})", ElementClass::Kick, {}},
        {"poll type after the value", R"({"value":{"content":["\"poll_type\":\"kick_message\""]},"poll_type":"message"})",
         ElementClass::Route, EventKind::Message},
        {"kind names in the value only", R"({"poll_type":"message","value":{"x":"kick_message"}})",
         ElementClass::Route, EventKind::Message},
        {"a nested poll type counts not", R"({"value":{"poll_type":"kick_message"}})", ElementClass::Skip, {}},
        {"status change", R"({"poll_type":"buddies_status_change"})", ElementClass::Skip, {}},
        {"not a string", R"({"poll_type":1})", ElementClass::Skip, {}},
        {"no object", R"("poll_type":"message")", ElementClass::Skip, {}},
        {"empty", "", ElementClass::Skip, {}},
    };
    for (const Case& c : cases) {
        ElementClass found = ClassifyElement(c.element);
        EXPECT_EQ(found.action, c.action) << c.name;
        // Only a routed element carries a meaningful kind, so the other rows compare the action
        // alone.
        if (c.action == ElementClass::Route) {
            EXPECT_EQ(found.kind, c.kind) << c.name;
        }
    }
}

TEST(CutPollAnswer, WholeElementsInServerOrder) {
    // Cuts follow brace depth outside strings. The `"},{"` inside the second element's string and
    // the `"]}"` inside the third's do not end those elements.
    auto elements = CutPollAnswer(R"({"retcode":0,"result":[{"a":1},{"b":"},{"},{"c":[3,{"d":"]}"}]}]})");
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0], R"({"a":1})");
    EXPECT_EQ(elements[1], R"({"b":"},{"})");
    EXPECT_EQ(elements[2], R"({"c":[3,{"d":"]}"}]})");
    // Escaped quotes and backslashes inside strings.
    elements = CutPollAnswer(R"({"result":[{"t":"a\"},{\\"},{"u":"\\\\"}]})");
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0], R"({"t":"a\"},{\\"})");

    // The captured batch holds six elements, and an answer with retcode 102 has no `result` array.
    EXPECT_EQ(CutPollAnswer(Fixture("poll2-message-batch-1.txt")).size(), 6u);
    EXPECT_TRUE(CutPollAnswer(Fixture("poll2-retcode-102-1.txt")).empty());
    EXPECT_TRUE(CutPollAnswer("").empty());
    // An array with no opening brace, or one that stops right after `[`, yields nothing.
    EXPECT_TRUE(CutPollAnswer(R"("result":[)").empty());
    EXPECT_TRUE(CutPollAnswer(R"({"retcode":0,"result":[)").empty());
    // An answer broken off inside its second element keeps the first whole one.
    EXPECT_EQ(CutPollAnswer(R"({"retcode":0,"result":[{"a":1},{"b":"x)").size(), 1u);
    // "result" inside a string is no result.
    EXPECT_TRUE(CutPollAnswer(R"({"errmsg":"\"result\":[{\"a\":1}]"})").empty());
    // A comma with no value after it gives no empty element.
    EXPECT_EQ(CutPollAnswer(R"({"result":[{"a":1},}]})"), std::vector<std::string>{R"({"a":1})"});
}

TEST(ContentText, FriendAndGroupCutsDiffer) {
    // The text begins after the font description and ends before `]}`. The friend cut drops the
    // leading quote and keeps the trailing one, while the group and temporary cuts keep both.
    const std::string content = R"("content":[["font",{"style":[0,0,0],"name":"x"}],"hi"]})";
    EXPECT_EQ(ContentText(content, EventKind::Message), "hi\"");
    EXPECT_EQ(ContentText(content, EventKind::GroupMessage), "\"hi\"");
    EXPECT_EQ(ContentText(content, EventKind::TempMessage), "\"hi\"");

    EXPECT_EQ(ContentText(Fixture("poll2-message-1.txt"), EventKind::Message), "123 \"");
    EXPECT_EQ(ContentText(Fixture("poll2-message-2.txt"), EventKind::Message),
              R"(123",["face",1],"2343",["face",3]," ")");
    EXPECT_EQ(ContentText(Fixture("poll2-group_message-1.txt"), EventKind::GroupMessage),
              "\"我也是，了解得不多 \"");

    // If the closing `]}`, the exact `"content":` marker or the font description is missing, the
    // result is empty rather than a guess.
    EXPECT_EQ(ContentText(R"("content":["font"}],"hi")", EventKind::Message), "") << "no closing ]}";
    EXPECT_EQ(ContentText(R"("contents":[["font"}],"hi"]})", EventKind::Message), "") << "no content marker";
    EXPECT_EQ(ContentText(R"("content":["hi"]})", EventKind::Message), "") << "no font description";
}

TEST(DecodeUnicodeEscapes, Table) {
    struct Case {
        const char* name;
        std::string text, expected;
    };
    const Case cases[] = {
        {"Chinese", "\\u4F60\\u597d", "你好"},
        {"ASCII", "\\u0041b", "Ab"},
        {"outside GBK dropped", "a\\uAC00b\\u0E01c", "abc"},  // Hangul and Thai
        {"Latin letter in GBK", "\\u00E0", "\xA8\xA4"},
        {"lone surrogate dropped", "x\\uD83Dy", "xy"},
        {"other escapes stay", "a\\\"b\\\\c\\nd\\/", "a\\\"b\\\\c\\nd\\/"},
        {"broken escape stays", "\\u12G4z", "\\u12G4z"},
        {"too short at the end", "ab\\u4F", "ab\\u4F"},
        {"backslash-u at the very end", "ab\\u", "ab\\u"},
        {"lone backslash at the end", "ab\\", "ab\\"},
        {"decoded backslash is not decoded again", "\\u005Cu0041", "\\u0041"},
        {"capital U is no escape", "\\U4F60", "\\U4F60"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeUnicodeEscapes(c.text), c.expected) << c.name;
}

TEST(HostileAnswers, NeverCrash) {
    // 10 MiB of pseudo-random bytes from a linear congruential step, using bits 16 to 23 of each
    // state, followed by 2000 copies of broken element and escape fragments.
    std::string garbage(10 * 1024 * 1024, '\0');
    unsigned seed = 12345;
    for (char& c : garbage) {
        seed = seed * 1103515245 + 12345;
        c = static_cast<char>(seed >> 16);
    }
    std::string tail = "\"result\":[";
    for (int i = 0; i < 2000; ++i) tail += "},{\"content\":[\\u\\u12},{\"message\"\\";
    garbage += tail;
    // The three answers are bare garbage, garbage behind a `result` opener, and 100000 nested `[`,
    // which tests depth handling. Each element is routed exactly as the loop would route it.
    for (const std::string& answer : {garbage, "{\"result\":[" + garbage, "{\"result\":[" + std::string(100000, '[')}) {
        for (const auto& element : CutPollAnswer(answer)) {
            ElementClass found = ClassifyElement(element);
            if (found.action == ElementClass::Route) (void)ContentText(element, found.kind);
        }
    }
    // An escape only ever shrinks, and the broken ones of the tail stay as they are.
    const std::string decoded = DecodeUnicodeEscapes(garbage);
    EXPECT_LE(decoded.size(), garbage.size());
    EXPECT_TRUE(decoded.ends_with(tail));
}

}  // namespace
}  // namespace lanxi
