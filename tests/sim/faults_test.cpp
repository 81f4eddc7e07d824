// Fault switches, hostile input, the control interface, pages and the seed file.

#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "signin.h"
#include "support/wait.h"

namespace lanxi::test {
namespace {

using namespace lanxi::sim::defaults;
using lanxi::sim::Fault;

// The fixture has one client that is not signed in; the pages and control paths used here are
// fetched without a session.
class SimFaults : public SimFixture {
protected:
    Client client;
};

TEST_F(SimFaults, EachFaultSwitchChangesTheAnswer) {
    const std::string path = "/update.html";
    // The unfaulted body is the reference that each fault's answer is compared with; it must
    // exceed 100 bytes so that halving and byte changes are visible.
    const std::string normal = client.Get(SimUrl(path)).body;
    ASSERT_GT(normal.size(), 100u);
    // Arms a fault of the given kind on path with count 1 and fetches the path once, so each call
    // consumes its own fault; delayMs gives the Delay case its 300 ms and size gives the Large
    // case its length.
    auto with = [&](Fault::Kind kind, long timeoutMs = 10000) {
        Fault fault;
        fault.kind = kind;
        fault.delayMs = 300;
        fault.size = 1 << 20;
        fault.count = 1;
        Sim().SetFault(path, fault);
        return client.Get(SimUrl(path), timeoutMs);
    };

    Reply failed = with(Fault::Status500);
    // Status500 changes only the status line, to 500.
    EXPECT_EQ(failed.status, 500);

    Reply garbage = with(Fault::Garbage);
    EXPECT_EQ(garbage.status, 200);
    // Garbage keeps status 200 and the length but changes the bytes.
    EXPECT_EQ(garbage.body.size(), normal.size());
    EXPECT_NE(garbage.body, normal);

    Reply truncated = with(Fault::Truncated);
    // Truncated sends the first half, rounded down: a 1001-byte page would come back as its first
    // 500 bytes.
    EXPECT_EQ(truncated.body, normal.substr(0, normal.size() / 2));

    Reply large = with(Fault::Large);
    // Large pads the answer to fault.size, 1 << 20 = 1048576 bytes, with the normal page at its
    // start.
    EXPECT_EQ(large.body.size(), 1u << 20);
    EXPECT_EQ(large.body.substr(0, normal.size()), normal);

    Reply closed = with(Fault::Close);
    // Close drops the connection, so curl reports an error and only part of the page arrives.
    EXPECT_NE(closed.code, CURLE_OK) << "the connection dropped mid-answer";
    EXPECT_LT(closed.body.size(), normal.size());

    // Lower bound only: the answer cannot come before the delay has passed.
    auto start = std::chrono::steady_clock::now();
    Reply delayed = with(Fault::Delay);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(delayed.body, normal);

    // Hang never answers; the 300 ms client timeout turns it into CURLE_OPERATION_TIMEDOUT instead
    // of stalling the test.
    Reply hung = with(Fault::Hang, 300);
    EXPECT_EQ(hung.code, CURLE_OPERATION_TIMEDOUT);

    EXPECT_EQ(client.Get(SimUrl(path)).body, normal) << "count 1 hits one request only";
}

TEST_F(SimFaults, AFaultWithoutCountStaysUntilCleared) {
    Fault fault;
    // With count left unset, the fault hits every request until ClearFault removes it: three 500s,
    // then a 200.
    fault.kind = Fault::Status500;
    Sim().SetFault("/check", fault);
    // The query string does not stop the fault armed for /check from matching.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Get(SimUrl("/check?uin=1")).status, 500);
    Sim().ClearFault("/check");
    EXPECT_EQ(client.Get(SimUrl("/check?uin=1")).status, 200);
}

TEST_F(SimFaults, HangIsLiftedWhenCleared) {
    Fault fault;
    fault.kind = Fault::Hang;
    Sim().SetFault("/update.html", fault);
    Reply reply;
    // The held request runs on its own thread with its own Client, because a Client owns one curl
    // handle and the main thread keeps calling Sim().
    std::thread waiting([&] {
        Client other;
        reply = other.Get(SimUrl("/update.html"));
    });
    // PeakConcurrency above zero shows the request reached the server and is being held; clearing
    // before that point would race the request.
    ASSERT_TRUE(WaitUntil([&] { return Sim().PeakConcurrency("/update.html") > 0; }, std::chrono::seconds(10),
                          "the request held by the hang"));
    // Clearing releases the held request, which then answers 503 rather than the page; join must
    // come before reply is read, since the thread writes it.
    Sim().ClearFaults();
    waiting.join();
    EXPECT_EQ(reply.status, 503);
}

TEST_F(SimFaults, MalformedRequestsGetAnswersAndNothingBreaks) {
    struct Case {
        const char* name;
        std::string path;
        const char* body;  // nullptr: GET
        const char* contentType;
    };
    // One megabyte of percent signs, used as a body that has no valid escapes in it.
    const std::string big(1 << 20, '%');
    // Each case names the input and gives the path, a body (nullptr sends a GET) and the content
    // type.
    const Case cases[] = {
        {"login2 without a body", "/channel/login2", nullptr, ""},
        {"bad percent escapes", "/channel/send_buddy_msg2", "r=%ZZ%7B%&clientid=%G&psessionid=%", "application/x-www-form-urlencoded"},
        {"only separators", "/channel/poll2", "&&&===%%%", "application/x-www-form-urlencoded"},
        {"bytes that are not UTF-8", "/login?u=%FF%FE&p=%C0&verifycode=%", nullptr, ""},
        {"a number too long", "/check?uin=999999999999999999999999999&appid=1003903", nullptr, ""},
        {"r of a megabyte", "/api/get_user_friends2", big.c_str(), "application/x-www-form-urlencoded"},
        {"broken multipart", "/cgi-bin/cface_upload", "--B\r\nContent-Disposition: form-data; name=\"custom", "multipart/form-data;boundary=B"},
        {"multipart without boundary", "/cgi-bin/cface_upload", "xx", "multipart/form-data"},
        {"join answer without values", "/channel/op_group_join_req?group_uin=&req_uin=&op_type=", nullptr, ""},
        {"removal of nobody", "/air/?w=a&c=admin&a=member&g=", "ul=%2C%2C%2C&m=", "application/x-www-form-urlencoded"},
        {"removal, wrong action", "/air/?w=b", "", "application/x-www-form-urlencoded"},
        {"unknown path", "/nothing/here?x=1", nullptr, ""},
        {"escaped zero byte in path", "/channel/%00poll2", nullptr, ""},
        {"control, not JSON", "/_sim/events", "{not json", "application/json"},
        {"control, wrong types", "/_sim/events", "{\"kind\":5,\"content\":{\"a\":1}}", "application/json"},
        {"control, reset with a broken seed", "/_sim/reset", "{\"accounts\":[{\"groups\":7}]}", "application/json"},
        {"control, fault with a huge size", "/_sim/faults", "{\"path\":\"/x\",\"kind\":\"large\",\"size\":-1}", "application/json"},
    };
    for (const Case& c : cases) {
        // Every malformed request must still get a complete HTTP answer in the range 200 to 499; a
        // transport error or any 5xx fails the case.
        Reply reply = c.body ? client.Post(SimUrl(c.path), c.body, c.contentType) : client.Get(SimUrl(c.path));
        EXPECT_EQ(reply.code, CURLE_OK) << c.name;
        EXPECT_GE(reply.status, 200) << c.name;
        EXPECT_LT(reply.status, 500) << c.name;
    }
    // Still serving, world intact.
    Client fresh;
    // A full sign-in with a new client afterwards shows the server still serves and its accounts
    // were not damaged.
    Channel channel = SignIn(fresh, *m_sim);
    EXPECT_FALSE(channel.vfwebqq.empty());
}

TEST_F(SimFaults, ControlInterfaceOverHttp) {
    Client robot;
    // The robot client holds a signed-in channel so that it can poll for the event injected over
    // HTTP.
    Channel channel = SignIn(robot, *m_sim);
    // The event names the account, the kind and the sender uin; its content mixes a text with a
    // face object.
    std::string event = std::string("{\"account\":\"") + kAccount + "\",\"kind\":\"message\",\"uin\":\"" + kOwnerUin +
                        "\",\"content\":[\"hi\",{\"face\":5}]}";
    EXPECT_EQ(client.Post(SimUrl("/_sim/events"), event, "application/json").body, "{\"ok\":true}\n");
    std::string body = robot.Get(SimUrl("/channel/poll2?key=0&clientid=" + channel.clientid + "&psessionid=" + channel.psessionid)).body;
    // The face object comes out of the poll as a ["face",5] array directly after the text.
    EXPECT_NE(body.find("\"hi\",[\"face\",5]]"), std::string::npos) << body;

    // A message event without content is refused with 400.
    EXPECT_EQ(client.Post(SimUrl("/_sim/events"), "{\"account\":\"1\",\"kind\":\"message\",\"uin\":\"2\"}", "application/json").status, 400);
    // Kind "500" over HTTP arms the same one-shot fault as Status500, and it is hit by the next
    // /check.
    EXPECT_EQ(client.Post(SimUrl("/_sim/faults"), "{\"path\":\"/check\",\"kind\":\"500\",\"count\":1}", "application/json").status, 200);
    EXPECT_EQ(client.Get(SimUrl("/check?uin=1")).status, 500);
    // With captcha on, a check and a getimage for the account precede the read of the code, and
    // /_sim/captcha must report the same code that Sim().CaptchaCode returns.
    client.Post(SimUrl("/_sim/captcha"), std::string("{\"account\":\"") + kAccount + "\",\"on\":true}", "application/json");
    client.Get(SimUrl(std::string("/check?uin=") + kAccount));
    client.Get(SimUrl(std::string("/getimage?uin=") + kAccount));
    std::string code = client.Get(SimUrl(std::string("/_sim/captcha?account=") + kAccount)).body;
    EXPECT_NE(code.find("\"code\":\"" + Sim().CaptchaCode(kAccount) + "\""), std::string::npos) << code;
    std::string state = client.Get(SimUrl("/_sim/state")).body;
    // The state dump must list the robot's psessionid.
    EXPECT_NE(state.find("\"psessionid\":\"" + channel.psessionid + "\""), std::string::npos);
    // A reset with an empty body answers 200 and ends the signed-in account's session.
    EXPECT_EQ(client.Post(SimUrl("/_sim/reset"), "", "application/json").status, 200);
    EXPECT_FALSE(Sim().Session(kAccount).active);
}

TEST_F(SimFaults, UpdatePageCarriesTheVersionBetweenItsMarkers) {
    // The version set here must appear on both update paths between the start and end markers.
    Sim().SetLatestVersion("2.7");
    for (const char* path : {"/update.html", "/lanxi/update.html"}) {
        std::string page = client.Get(SimUrl(path)).body;
        std::size_t open = page.find(U8(u8"////开始")), close = page.find(U8(u8"////结束"));
        // This fails when the start marker is missing or comes after the end marker, since a
        // missing end marker gives npos, which no found start can exceed.
        ASSERT_LT(open, close) << path;
        std::string section = page.substr(open, close - open);
        std::string mark = U8(u8"最新版=");
        // The version is read from just after the marker up to the next </p>.
        std::size_t at = section.find(mark) + mark.size();
        EXPECT_EQ(section.substr(at, section.find("</p>", at) - at), "2.7");
    }
    EXPECT_EQ(client.Get(SimUrl("/forum/")).status, 200);
    EXPECT_NE(client.Get(SimUrl("/forum/intro.html")).body.find("<h1>"), std::string::npos);
}

// Writes a seed file, loads it, starts a server from it, and then checks that malformed seeds are
// refused with a message.
TEST(SimSeed, FileLoadsAndBadFilesAreRefused) {
    std::string path = ::testing::TempDir() + "sim_seed.json";
    {
        std::ofstream out(path);
        // Account, uin, gid and the other ids are written as JSON numbers, yet they are read back
        // as strings: member account 2 becomes "2".
        out << R"({"latestVersion":"9.9","accounts":[{"account":10001,"password":"pw","uin":"20001","nick":"bot",
                  "friends":[{"uin":1,"account":2,"nick":"f"}],
                  "groups":[{"gid":3,"code":4,"number":5,"name":"g","members":[{"uin":1,"account":2,"nick":"f"}]}]}],
                  "strangers":[{"uin":6,"account":7,"nick":"s"}]})";
    }
    lanxi::sim::Seed seed;
    std::string error;
    ASSERT_TRUE(lanxi::sim::LoadSeedFile(path, seed, error)) << error;
    ASSERT_EQ(seed.accounts.size(), 1u);
    EXPECT_EQ(seed.latestVersion, "9.9");
    EXPECT_EQ(seed.accounts[0].uin, "20001");
    EXPECT_EQ(seed.accounts[0].groups.at(0).members.at(0).account, "2");
    // A RunningSim started from the loaded seed exposes group gid 3 with its one member.
    RunningSim sim(seed);
    EXPECT_EQ(sim.Server().Members("3").size(), 1u);

    // The bad seeds are a top-level array, a non-numeric account, a non-numeric friend uin,
    // accounts given as an object, a captcha flag given as a string, and empty text.
    for (const char* bad : {"[1,2]", "{\"accounts\":[{\"account\":\"x\"}]}", "{\"accounts\":[{\"account\":1,\"friends\":[{\"uin\":\"a\"}]}]}",
                            "{\"accounts\":{}}", "{\"accounts\":[{\"account\":1,\"captcha\":\"yes\"}]}", ""}) {
        EXPECT_FALSE(lanxi::sim::ParseSeed(bad, seed, error)) << bad;
        // Every refusal must also fill error.
        EXPECT_FALSE(error.empty());
    }
    // A path with no file behind it fails as well.
    EXPECT_FALSE(lanxi::sim::LoadSeedFile(path + ".missing", seed, error));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace lanxi::test
