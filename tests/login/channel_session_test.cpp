/*
 * Checks three helpers of channel sign-in: the mapping from status index to status name, the login
 * form body, and the random client id.
 */
#include <gtest/gtest.h>

#include "login/channel_session.h"

namespace lanxi {
namespace {

TEST(ChannelSession, StatusNames) {
    struct Case { int index; const char* name; };
    // Only indices 0 to 6 have their own names; -1, 7 and 100 all fall back to "online", the name
    // of index 1.
    const Case cases[] = {{0, "callme"}, {1, "online"}, {2, "away"},    {3, "busy"},    {4, "silent"},
                          {5, "hidden"}, {6, "offline"}, {-1, "online"}, {7, "online"}, {100, "online"}};
    for (const auto& c : cases) EXPECT_EQ(StatusName(StatusFromIndex(c.index)), c.name) << c.index;
}

TEST(ChannelSession, LoginBodyInsertsValuesUnencoded) {
    EXPECT_EQ(ChannelLoginBody("online", "abc", "1234567"),
              "r=%7B%22status%22%3A%22online%22%2C%22ptwebqq%22%3A%22abc%22%2C%22passwd_sig%22%3A%22%22%2C"
              "%22clientid%22%3A%221234567%22%2C%22psessionid%22%3Anull%7D&clientid=1234567&psessionid=null");
}

TEST(ChannelSession, ClientIdHasSevenOrEightDigits) {
    bool seen7 = false, seen8 = false;
    // Across 200 draws both a seven- and an eight-digit id must appear.
    for (int i = 0; i < 200; ++i) {
        std::string id = NewClientId();
        ASSERT_TRUE(id.size() == 7 || id.size() == 8) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
        (id.size() == 7 ? seen7 : seen8) = true;
    }
    EXPECT_TRUE(seen7 && seen8);
}

}  // namespace
}  // namespace lanxi
