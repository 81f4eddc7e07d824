/*
 * Checks the request bodies the outgoing encoder builds for friend, group and temporary-chat texts
 * and for friend and group pictures, plus the style taken from robot settings. Each body builder
 * takes its targets, content pieces already percent-encoded by the caller, and a BodyTail of
 * style, message id, client id and session id. It returns "r=" and the percent-encoded JSON, then
 * clientid and psessionid as plain form fields. One test compares against readable JSON passed
 * through Form; another compares against full golden bodies, so a change to any literal byte of
 * the encoder shows.
 */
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
    // The whole JSON, key names included, goes through the same encoder the content pieces use, so
    // both are compared in one percent form.
    std::string encoded = UrlEncodeUtf8(rJson);
    // Each "%5F" becomes "_" again, so "group%5Fuin" reads "group_uin" as the literals keep it;
    // the search starts over each pass, and "_" has no "%", so no replacement makes a new match.
    for (std::size_t at; (at = encoded.find("%5F")) != std::string::npos;) encoded.replace(at, 3, "_");
    // The two form fields after the JSON repeat Tail's client id and session id unencoded,
    // matching the last two values inside the JSON.
    return "r=" + encoded + "&clientid=555&psessionid=ab12";
}

// The style reads size "10", bold "1", italic "0", underline "1", colour "C71585"; kFontTail shows
// them as size 10, style [1,0,1] and the colour, followed by msg_id 12340000.
BodyTail Tail() {
    return {{"10", "1", "0", "1", "C71585"}, "12340000", "555", "ab12"};
}

// The quotes are already backslash-escaped because the piece sits inside the JSON string
// "content"; each test encodes it before passing it in, as a caller must.
const std::string kPieces = "\\\"hi\\\"";  // one text piece, as BuildContentPieces gives it
// msg_id comes out as a bare number while clientid and psessionid, which follow in each body, are
// quoted strings.
const std::string kFontTail = R"(\"size\":\"10\",\"style\":[1,0,1],\"color\":\"C71585\"}]]","msg_id":12340000,)";

TEST(WireBodies, ByteForByte) {
    // A friend text puts "to" as a bare number and face 561 before content.
    EXPECT_EQ(FriendTextBody("123", UrlEncodeUtf8(kPieces), Tail()),
              Form(R"({"to":123,"face":561,"content":"[\"hi\",[\"font\",{\"name\":\"宋体\",)" + kFontTail +
                   R"("clientid":"555","psessionid":"ab12"})"));
    // A group text names its target group_uin and has no face field.
    EXPECT_EQ(GroupTextBody("77", UrlEncodeUtf8(kPieces), Tail()),
              Form(R"({"group_uin":77,"content":"[\"hi\",[\"font\",{\"name\":\"宋体\",)" + kFontTail +
                   R"("clientid":"555","psessionid":"ab12"})"));
    // A temporary text adds group_sig after "to", uses a different font name, and puts
    // service_type 0 after msg_id.
    EXPECT_EQ(TempTextBody("123", "SIG9", UrlEncodeUtf8(kPieces), Tail()),
              Form(R"({"to":123,"group_sig":"SIG9","face":561,"content":"[\"hi\",[\"font\",{\"name\":\"微软雅黑\",)" +
                   kFontTail + R"("service_type":0,"clientid":"555","psessionid":"ab12"})"));
    // A picture's content opens with a ["cface", name] piece and an escaped newline piece before
    // the font; the picture name is passed plain, not pre-encoded.
    EXPECT_EQ(FriendPictureBody("123", "ABCDEF0123", Tail()),
              Form(R"({"to":123,"face":561,"content":"[[\"cface\",\"ABCDEF0123\"],\"\\n\",[\"font\",{\"name\":\"宋体\",)" +
                   kFontTail + R"("clientid":"555","psessionid":"ab12"})"));
    // The group picture adds group_code, key and sig before content, and its cface piece carries
    // "group" between the marker and the name.
    EXPECT_EQ(GroupPictureBody("77", "88", "KEY1", "SIG2", "ABCDEF0123", Tail()),
              Form(R"({"group_uin":77,"group_code":88,"key":"KEY1","sig":"SIG2","content":"[[\"cface\",\"group\",\"ABCDEF0123\"],\"\\n\",[\"font\",{\"name\":\"宋体\",)" +
                   kFontTail + R"("clientid":"555","psessionid":"ab12"})"));
}

// The five bodies written out in full, with the values of the service's published sends (uins,
// message ids, client ids, session ids, the temporary-chat signature and a group-picture key
// and signature): any change to a literal part of the encoder shows here byte for byte.
const std::string kFriendSession =
    "8368046764001e636f6e6e7365727665725f77656271714031302e3133332e34312e32303200005cc800001ed5026e04002aafd23f"
    "6d0000000a403466504264704e6c356d00000028fb97b2bcd6916c828d5822beedc597ae7fe1e933852e4081c7efd32b9c999841ac"
    "aa2fc4ad66d51f";
const std::string kGroupSession =
    "8368046764001e636f6e6e7365727665725f77656271714031302e3133332e34312e3230320000674900001ed9026e04002aafd23f"
    "6d0000000a403466504264704e6c356d00000028ed805d27c40816cd9ad8bc42fb78ac79afd9df4440c77ddf430b93add96e1a6a63"
    "e24ae03d3f1516";
const std::string kTempSession =
    "8368046764001e636f6e6e7365727665725f77656271714031302e3132382e36362e31313500000156000013e3016e04008aaeb819"
    "6d0000000a40746e61464a7232656a6d0000002860a64b417129b223d3ec0759208fd0ef4eb92081e98a37d787a344ba6b23beced3"
    "935ef1a52664e0";
// Both picture bodies use this name, so the golden picture strings differ from the text strings
// only in content, msg_id and the group picture's extra fields.
const std::string kPicture = "27D736DF2A5940078701721BBC70898D.bmp";

// Laid out one string piece per JSON field, so a failing comparison points at the field that
// changed.
const char* const kFriendText =
    "r=%7B%22to%22%3A2741929222"
    "%2C%22face%22%3A561"
    "%2C%22content%22%3A%22%5B%5C%221111%5C%22%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE"
    "%8B%E4%BD%93%5C%22%2C%5C%22size%5C%22%3A%5C%2211%5C%22%2C%5C%22style%5C%22%3A%5B0%2C0%2C0%5D%2C%5C%2"
    "2color%5C%22%3A%5C%22ff0000%5C%22%7D%5D%5D%22"
    "%2C%22msg_id%22%3A21870001"
    "%2C%22clientid%22%3A%2215187160%22"
    "%2C%22psessionid%22%3A%228368046764001e636f6e6e7365727665725f77656271714031302e3133332e34312e3230320"
    "0005cc800001ed5026e04002aafd23f6d0000000a403466504264704e6c356d00000028fb97b2bcd6916c828d5822beedc59"
    "7ae7fe1e933852e4081c7efd32b9c999841acaa2fc4ad66d51f%22%7D"
    "&clientid=15187160"
    "&psessionid=8368046764001e636f6e6e7365727665725f77656271714031302e3133332e34312e32303200005cc800001e"
    "d5026e04002aafd23f6d0000000a403466504264704e6c356d00000028fb97b2bcd6916c828d5822beedc597ae7fe1e93385"
    "2e4081c7efd32b9c999841acaa2fc4ad66d51f";
const char* const kGroupText =
    "r=%7B%22group_uin%22%3A1531183022"
    "%2C%22content%22%3A%22%5B%5C%221122%5C%22%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE"
    "%8B%E4%BD%93%5C%22%2C%5C%22size%5C%22%3A%5C%2211%5C%22%2C%5C%22style%5C%22%3A%5B1%2C1%2C1%5D%2C%5C%2"
    "2color%5C%22%3A%5C%22ffcc99%5C%22%7D%5D%5D%22"
    "%2C%22msg_id%22%3A55790002"
    "%2C%22clientid%22%3A%2277579311%22"
    "%2C%22psessionid%22%3A%228368046764001e636f6e6e7365727665725f77656271714031302e3133332e34312e3230320"
    "000674900001ed9026e04002aafd23f6d0000000a403466504264704e6c356d00000028ed805d27c40816cd9ad8bc42fb78a"
    "c79afd9df4440c77ddf430b93add96e1a6a63e24ae03d3f1516%22%7D"
    "&clientid=77579311"
    "&psessionid=8368046764001e636f6e6e7365727665725f77656271714031302e3133332e34312e3230320000674900001e"
    "d9026e04002aafd23f6d0000000a403466504264704e6c356d00000028ed805d27c40816cd9ad8bc42fb78ac79afd9df4440"
    "c77ddf430b93add96e1a6a63e24ae03d3f1516";
const char* const kTempText =
    "r=%7B%22to%22%3A3043560234"
    "%2C%22group_sig%22%3A%22b83900ad33607db576d106ffba5ad4e2b8b1cadd660d059efdde23781b3b0c858b5a0452acd2"
    "8d421af7867d606e4593%22"
    "%2C%22face%22%3A561"
    "%2C%22content%22%3A%22%5B%5C%22test2%5C%22%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%B"
    "E%AE%E8%BD%AF%E9%9B%85%E9%BB%91%5C%22%2C%5C%22size%5C%22%3A%5C%2210%5C%22%2C%5C%22style%5C%22%3A%5B0"
    "%2C0%2C0%5D%2C%5C%22color%5C%22%3A%5C%22000000%5C%22%7D%5D%5D%22"
    "%2C%22msg_id%22%3A61830001"
    "%2C%22service_type%22%3A0"
    "%2C%22clientid%22%3A%222183284%22"
    "%2C%22psessionid%22%3A%228368046764001e636f6e6e7365727665725f77656271714031302e3132382e36362e3131350"
    "0000156000013e3016e04008aaeb8196d0000000a40746e61464a7232656a6d0000002860a64b417129b223d3ec0759208fd"
    "0ef4eb92081e98a37d787a344ba6b23beced3935ef1a52664e0%22%7D"
    "&clientid=2183284"
    "&psessionid=8368046764001e636f6e6e7365727665725f77656271714031302e3132382e36362e31313500000156000013"
    "e3016e04008aaeb8196d0000000a40746e61464a7232656a6d0000002860a64b417129b223d3ec0759208fd0ef4eb92081e9"
    "8a37d787a344ba6b23beced3935ef1a52664e0";
const char* const kFriendPicture =
    "r=%7B%22to%22%3A2741929222"
    "%2C%22face%22%3A561"
    "%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%2227D736DF2A5940078701721BBC70898D.bmp%5C%22%5D%"
    "2C%5C%22%5C%5Cn%5C%22%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE%8B%E4%BD%93%5C%22%2"
    "C%5C%22size%5C%22%3A%5C%2211%5C%22%2C%5C%22style%5C%22%3A%5B0%2C0%2C0%5D%2C%5C%22color%5C%22%3A%5C%2"
    "2ff0000%5C%22%7D%5D%5D%22"
    "%2C%22msg_id%22%3A21870002"
    "%2C%22clientid%22%3A%2215187160%22"
    "%2C%22psessionid%22%3A%228368046764001e636f6e6e7365727665725f77656271714031302e3133332e34312e3230320"
    "0005cc800001ed5026e04002aafd23f6d0000000a403466504264704e6c356d00000028fb97b2bcd6916c828d5822beedc59"
    "7ae7fe1e933852e4081c7efd32b9c999841acaa2fc4ad66d51f%22%7D"
    "&clientid=15187160"
    "&psessionid=8368046764001e636f6e6e7365727665725f77656271714031302e3133332e34312e32303200005cc800001e"
    "d5026e04002aafd23f6d0000000a403466504264704e6c356d00000028fb97b2bcd6916c828d5822beedc597ae7fe1e93385"
    "2e4081c7efd32b9c999841acaa2fc4ad66d51f";
const char* const kGroupPicture =
    "r=%7B%22group_uin%22%3A1531183022"
    "%2C%22group_code%22%3A2227416282"
    "%2C%22key%22%3A%22Icn6VvY89nFcaGiH%22"
    "%2C%22sig%22%3A%22a2e96a31386ce2ebac8fe8426b1d0b80a462bbf1c7340bb40508e82b9cbe52c668d7b78b13a2f42fcc"
    "b882836a7327c2dfc63573ba718279%22"
    "%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%22group%5C%22%2C%5C%2227D736DF2A5940078701721BBC"
    "70898D.bmp%5C%22%5D%2C%5C%22%5C%5Cn%5C%22%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE"
    "%8B%E4%BD%93%5C%22%2C%5C%22size%5C%22%3A%5C%2211%5C%22%2C%5C%22style%5C%22%3A%5B1%2C1%2C1%5D%2C%5C%2"
    "2color%5C%22%3A%5C%22ffcc99%5C%22%7D%5D%5D%22"
    "%2C%22msg_id%22%3A55790003"
    "%2C%22clientid%22%3A%2277579311%22"
    "%2C%22psessionid%22%3A%228368046764001e636f6e6e7365727665725f77656271714031302e3133332e34312e3230320"
    "000674900001ed9026e04002aafd23f6d0000000a403466504264704e6c356d00000028ed805d27c40816cd9ad8bc42fb78a"
    "c79afd9df4440c77ddf430b93add96e1a6a63e24ae03d3f1516%22%7D"
    "&clientid=77579311"
    "&psessionid=8368046764001e636f6e6e7365727665725f77656271714031302e3133332e34312e3230320000674900001e"
    "d9026e04002aafd23f6d0000000a403466504264704e6c356d00000028ed805d27c40816cd9ad8bc42fb78ac79afd9df4440"
    "c77ddf430b93add96e1a6a63e24ae03d3f1516";


// Each text argument is the word wrapped in escaped quotes and encoded, as BuildContentPieces
// would produce it.
TEST(WireBodies, GoldenBodies) {
    // plain yields style [0,0,0] with colour ff0000; styled yields [1,1,1] with ffcc99, which is
    // how they appear in kFriendText and kGroupText.
    MessageStyle plain{"11", "0", "0", "0", "ff0000"}, styled{"11", "1", "1", "1", "ffcc99"};
    EXPECT_EQ(FriendTextBody("2741929222", UrlEncodeUtf8("\\\"1111\\\""), {plain, "21870001", "15187160", kFriendSession}),
              kFriendText);
    EXPECT_EQ(GroupTextBody("1531183022", UrlEncodeUtf8("\\\"1122\\\""), {styled, "55790002", "77579311", kGroupSession}),
              kGroupText);
    EXPECT_EQ(TempTextBody("3043560234",
                           "b83995ea9c748e06fcfe045aa4d6b0b46b8ec17eb20307d38a41a19568014f66717fd87fcc549a0201eca6923e647bc9",
                           UrlEncodeUtf8("\\\"test2\\\""), {{"10", "0", "0", "0", "000000"}, "61830001", "2183284", kTempSession}),
              kTempText);
    // Same style, client and session as kFriendText with the next message id, 21870002.
    EXPECT_EQ(FriendPictureBody("2741929222", kPicture, {plain, "21870002", "15187160", kFriendSession}), kFriendPicture);
    EXPECT_EQ(GroupPictureBody("1531183022", "2227416282", "Icn6VvY89nFcaGiH",
                               "a2e96a31386ce2ebac8fe8426b1d0b80a462bbf1c7340bb40508e82b9cbe52c668d7b78b13a2f42fccb882836a7327"
                               "c2dfc63573ba718279",
                               kPicture, {styled, "55790003", "77579311", kGroupSession}),
              kGroupPicture);
}

// Only the escaped quotes around the name are percent-encoded (%5C%22); the "/" stays, so a name
// taken from the server reaches the body byte for byte.
TEST(WireBodies, ValuesGoInAsTheyAre) {
    // Server-given values are not encoded again; only the content pieces are.
    std::string body = FriendPictureBody("1", "a/b.jpg", Tail());
    EXPECT_NE(body.find("%5C%22a/b.jpg%5C%22"), std::string::npos);
}

// Bold, italic and underline come out as "1" or "0" strings; Italic is left unset here, so the
// concatenation is "101".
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

    // With random colour on, two calls are compared up to twenty times; the test passes on the
    // first pair that differs, so a colour that ignored the flag would fail every round.
    settings.UseRandomColour = true;
    bool differed = false;
    for (int i = 0; i < 20 && !differed; ++i) differed = StyleOf(settings).colour != StyleOf(settings).colour;
    EXPECT_TRUE(differed);
    // A random colour keeps the six-character length of a fixed one such as "00FF00".
    EXPECT_EQ(StyleOf(settings).colour.size(), 6u);
}

}  // namespace
}  // namespace lanxi
