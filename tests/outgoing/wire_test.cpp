#include "outgoing/wire.h"

#include <string>

#include <gtest/gtest.h>

#include "outgoing/encoding.h"

namespace lanxi {
namespace {

// The literal parts of every body are the UTF-8 percent form of the JSON the service reads,
// so each body is checked against that JSON written out plainly (values are alphanumeric,
// which the percent form leaves as they are). The literals keep "_" in the key names.
std::string Form(const std::string& rJson) {
    std::string encoded = UrlEncodeUtf8(rJson);
    for (std::size_t at; (at = encoded.find("%5F")) != std::string::npos;) encoded.replace(at, 3, "_");
    return "r=" + encoded + "&clientid=555&psessionid=ab12";
}

BodyTail Tail() {
    return {{"10", "1", "0", "1", "C71585"}, "12340000", "555", "ab12"};
}

const std::string kPieces = "\\\"hi\\\"";  // one text piece, as BuildContentPieces gives it
const std::string kFontTail = R"(\"size\":\"10\",\"style\":[1,0,1],\"color\":\"C71585\"}]]","msg_id":12340000,)";

TEST(WireBodies, ByteForByte) {
    EXPECT_EQ(FriendTextBody("123", UrlEncodeUtf8(kPieces), Tail()),
              Form(R"({"to":123,"face":561,"content":"[\"hi\",[\"font\",{\"name\":\"宋体\",)" + kFontTail +
                   R"("clientid":"555","psessionid":"ab12"})"));
    EXPECT_EQ(GroupTextBody("77", UrlEncodeUtf8(kPieces), Tail()),
              Form(R"({"group_uin":77,"content":"[\"hi\",[\"font\",{\"name\":\"宋体\",)" + kFontTail +
                   R"("clientid":"555","psessionid":"ab12"})"));
    EXPECT_EQ(TempTextBody("123", "SIG9", UrlEncodeUtf8(kPieces), Tail()),
              Form(R"({"to":123,"group_sig":"SIG9","face":561,"content":"[\"hi\",[\"font\",{\"name\":\"微软雅黑\",)" +
                   kFontTail + R"("service_type":0,"clientid":"555","psessionid":"ab12"})"));
    EXPECT_EQ(FriendPictureBody("123", "ABCDEF0123", Tail()),
              Form(R"({"to":123,"face":561,"content":"[[\"cface\",\"ABCDEF0123\"],\"\\n\",[\"font\",{\"name\":\"宋体\",)" +
                   kFontTail + R"("clientid":"555","psessionid":"ab12"})"));
    EXPECT_EQ(GroupPictureBody("77", "88", "KEY1", "SIG2", "ABCDEF0123", Tail()),
              Form(R"({"group_uin":77,"group_code":88,"key":"KEY1","sig":"SIG2","content":"[[\"cface\",\"group\",\"ABCDEF0123\"],\"\\n\",[\"font\",{\"name\":\"宋体\",)" +
                   kFontTail + R"("clientid":"555","psessionid":"ab12"})"));
}

TEST(WireBodies, ValuesGoInAsTheyAre) {
    // Server-given values are not encoded again; only the content pieces are.
    std::string body = FriendPictureBody("1", "a/b.jpg", Tail());
    EXPECT_NE(body.find("%5C%22a/b.jpg%5C%22"), std::string::npos);
}

TEST(StyleOf, FromSettings) {
    RobotSettings settings;
    settings.FontSize = "11";
    settings.Bold = true;
    settings.Underline = true;
    settings.Colour = "00FF00";
    MessageStyle style = StyleOf(settings);
    EXPECT_EQ(style.size, "11");
    EXPECT_EQ(style.bold + style.italic + style.underline, "101");
    EXPECT_EQ(style.colour, "00FF00");

    settings.UseRandomColour = true;
    bool differed = false;
    for (int i = 0; i < 20 && !differed; ++i) differed = StyleOf(settings).colour != StyleOf(settings).colour;
    EXPECT_TRUE(differed);
    EXPECT_EQ(StyleOf(settings).colour.size(), 6u);
}

}  // namespace
}  // namespace lanxi
