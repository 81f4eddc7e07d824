// The OneBot v11 endpoint over a signed-in robot and the in-process stand-in: every action over
// the HTTP API, every event over the forward WebSocket, both message forms, HTTP POST with its
// signature and quick operations, the reverse WebSocket, the token, and the refusals.

#include "onebot/endpoint.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "app/robot_app.h"
#include "foundation/text.h"
#include "onebot/message.h"
#include "onebot/request.h"
#include "support/recording_platform.h"
#include "support/recording_screen.h"
#include "support/sim_fixture.h"
#include "support/wait.h"
#include "web/client.h"
#include "web/server.h"

namespace lanxi::onebot {
namespace {

namespace fs = std::filesystem;
namespace defaults = sim::defaults;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::WaitUntil;

// Reinterprets a u8 literal as plain chars with its UTF-8 bytes unchanged, so it can be compared
// with std::string values; since C++20 u8 literals are char8_t.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The eight-byte PNG signature, with its length given explicitly.
constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);

// Sends raw bytes to 127.0.0.1:port and gives what comes back until the server closes, a
// switch to WebSocket is answered, or 5 s pass.
std::string RawExchange(int port, const std::string& bytes) {
    // A 5 s receive timeout bounds each recv. When it runs out, recv returns -1 and the loop ends
    // with what has arrived so far.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    // MSG_NOSIGNAL stops a peer that already closed from raising SIGPIPE. A failed connect or a
    // partial send leaves the answer empty, and StatusOf then reads it as 0.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
            answer.append(chunk, static_cast<std::size_t>(n));
            // An accepted upgrade keeps the connection open, so reading stops once the 101 status
            // line and the blank line after the headers are in; any other answer is read until the
            // server closes.
            if (answer.rfind("HTTP/1.1 101", 0) == 0 && answer.find("\r\n\r\n") != std::string::npos) break;
        }
    }
    ::close(fd);
    return answer;
}

int StatusOf(const std::string& answer) {
    // The three digits after "HTTP/1.1 ", or 0 for anything else, including an empty answer.
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

// ~200,000 arrays inside one another: far below the body limit, far beyond any stack.
std::string DeepJson(const std::string& around) {
    // The '@' in around marks where the nesting goes: "{\"a\":@}" becomes {"a": followed by
    // 200,000 '[' and 200,000 ']' and then }.
    const std::size_t depth = 200000;
    return around.substr(0, around.find('@')) + std::string(depth, '[') + std::string(depth, ']') +
           around.substr(around.find('@') + 1);
}

// Frames that arrive on a test client, waited for one by one.
class Inbox {
public:
    // notify_all wakes any Next that is waiting, whatever its matcher.
    void Add(std::string text) {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(std::move(text));
        m_arrived.notify_all();
    }
    // The next frame that `match` accepts (earlier ones are dropped), or null after 10 s.
    json Next(const std::function<bool(const json&)>& match = {}) {
        std::unique_lock lock(m_mutex);
        auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            while (!m_frames.empty()) {
                // Parsing does not throw: a frame that is not JSON becomes a discarded value and
                // still goes to the matcher. Frames the matcher rejects are dropped for good.
                json frame = json::parse(m_frames.front(), nullptr, false);
                m_frames.pop_front();
                if (!match || match(frame)) return frame;
            }
            // The deadline is fixed when Next is called, so spurious wakeups do not stretch the 10
            // s. A frame that arrives just as time runs out is still read, because null is
            // returned only when the queue is empty.
            if (m_arrived.wait_until(lock, end) == std::cv_status::timeout && m_frames.empty()) return nullptr;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::string> m_frames;
};

// Matches frames that are objects with the given post_type; anything that is not an object never
// matches.
auto PostType(const std::string& type) {
    return [type](const json& f) { return f.is_object() && f.value("post_type", "") == type; };
}

class OneBotTest : public test::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        m_root = fs::temp_directory_path() / ("lanxi-onebot-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "config");
        fs::create_directories(m_root / "plugin");
        fs::create_directories(m_root / "images");
        m_folder = m_root.string() + "/";
        // Gives the account one picture before the app starts. The image tests count it as the
        // first and name it pic1.
        ASSERT_TRUE(Sim().AddPicture(defaults::kAccount, "image/png", "not really a png"));
        m_app = std::make_unique<RobotApp>(m_screen, m_platform.services, LoadSystemConfig(m_folder, SimAddress()),
                                           m_folder);
        ASSERT_EQ(m_app->SignIn(defaults::kAccount, defaults::kPassword, PasswordSource::Typed, Status::Online),
                  RobotApp::SignInResult::SignedIn);
        m_app->StartUp();
    }
    void TearDown() override {
        // The endpoint is stopped before the app is destroyed, because Start was given a reference
        // to the app.
        m_endpoint.Stop();
        m_app.reset();
        fs::remove_all(m_root);
        SimFixture::TearDown();
    }
    // The ports stay as Config sets them; tests that need a listener set that port to 0 and read
    // the chosen port back afterwards.
    Config Base() {
        Config config;
        config.enabled = true;
        config.heartbeatMs = 0;
        config.sendWaitMs = 5000;
        config.imageFolder = (m_root / "images").string();
        // The actions' tests serve without a token; the doors' tests below set one or make one.
        config.requireToken = false;
        config.tokenFile = (m_root / "config" / "onebot.token").string();
        return config;
    }
    void Start(Config config) {
        std::string why;
        ASSERT_TRUE(m_endpoint.Start(*m_app, std::move(config), why)) << why;
    }
    // One HTTP API call; the answer's JSON with "http" holding the status.
    json Call(const std::string& action, const json& params, const std::string& query = {}) {
        // The query string, used by the token tests, goes after the action. A transport failure
        // gives http 0 with the reason, and a body that is not a JSON object is kept under "body".
        web::PostResult result =
            web::PostJson("http://127.0.0.1:" + std::to_string(m_endpoint.HttpPort()) + "/" + action + query, {},
                          params.dump(), 15000);
        if (!result.ok) return {{"http", 0}, {"reason", result.reason}};
        json answer = json::parse(result.body, nullptr, false);
        if (!answer.is_object()) answer = {{"body", result.body}};
        answer["http"] = result.status;
        return answer;
    }
    // A forward WebSocket client on `path`, its frames into `inbox`.
    std::unique_ptr<web::WsClient> Connect(const std::string& path, Inbox& inbox,
                                           std::shared_ptr<web::WsConnection>* connection = nullptr) {
        // The inbox is captured by reference, so it must outlive the client.
        auto client = std::make_unique<web::WsClient>();
        web::ClientOptions options;
        options.url = "ws://127.0.0.1:" + std::to_string(m_endpoint.WsPort()) + path;
        web::Handlers handlers;
        // onOpen runs on the client's thread, so the connection is stored under m_connectionMutex,
        // and tests read it back under the same lock.
        handlers.onOpen = [this, connection](const std::shared_ptr<web::WsConnection>& c) {
            std::lock_guard lock(m_connectionMutex);
            if (connection) *connection = c;
        };
        handlers.onMessage = [&inbox](const std::shared_ptr<web::WsConnection>&, std::string text) {
            inbox.Add(std::move(text));
        };
        EXPECT_TRUE(client->Start(options, handlers).ok);
        return client;
    }
    int Sends(const std::string& endpoint) {
        int n = 0;
        for (const auto& s : Sim().Sends()) n += s.endpoint == endpoint;
        return n;
    }
    // Used only after Sends has shown that at least one send happened.
    sim::SentMessage LastSend() { return Sim().Sends().back(); }

    fs::path m_root;
    std::string m_folder;
    test::RecordingScreen m_screen;
    test::FakePlatform m_platform;
    std::unique_ptr<RobotApp> m_app;
    Endpoint m_endpoint;
    std::mutex m_connectionMutex;
};

TEST_F(OneBotTest, EveryActionOverTheHttpApi) {
    Config config = Base();
    config.httpPort = 0;
    Start(config);
    // Owner and group are given as JSON numbers, the form user_id and group_id take in answers.
    const json owner = std::stoll(defaults::kOwnerAccount);
    const json group = std::stoll(defaults::kGroupNumber);

    json login = Call("get_login_info", json::object());
    EXPECT_EQ(login["retcode"], 0);
    EXPECT_EQ(login["data"]["user_id"], std::stoll(defaults::kAccount));
    EXPECT_EQ(login["data"]["nickname"], U8(u8"岚汐"));

    json friends = Call("get_friend_list", json::object());
    ASSERT_TRUE(friends["data"].is_array()) << friends;
    bool found = false;
    // A friend is found by account number and nickname together.
    for (const json& f : friends["data"]) found = found || (f["user_id"] == owner && f["nickname"] == U8(u8"小明"));
    EXPECT_TRUE(found) << friends << ": friends by QQ number, never by uin";

    json groups = Call("get_group_list", json::object());
    ASSERT_EQ(groups["data"].size(), 1u) << groups;
    EXPECT_EQ(groups["data"][0]["group_id"], group);
    EXPECT_EQ(groups["data"][0]["group_name"], U8(u8"岚汐测试群"));
    // Here group_id is given as a string, and the answer still carries it as a number.
    EXPECT_EQ(Call("get_group_info", {{"group_id", defaults::kGroupNumber}})["data"]["group_id"], group);
    EXPECT_EQ(Call("get_stranger_info", {{"user_id", owner}})["data"]["nickname"], U8(u8"小明"));
    EXPECT_EQ(Call("get_status", json::object())["data"]["online"], true);
    EXPECT_EQ(Call("get_version_info", json::object())["data"]["protocol_version"], "v11");
    EXPECT_EQ(Call("can_send_image", json::object())["data"]["yes"], true);
    EXPECT_EQ(Call("can_send_record", json::object())["data"]["yes"], false);

    // Sends: a CQ string with a face to a friend, a segment array to the group, send_msg.
    json sent = Call("send_private_msg", {{"user_id", owner}, {"message", "pong[CQ:face,id=14]&#91;x&#93;"}});
    EXPECT_EQ(sent["retcode"], 0) << sent;
    EXPECT_GE(sent["data"]["message_id"].get<int>(), 1);
    // One send to the buddy endpoint, to the owner's uin rather than their account number.
    ASSERT_EQ(Sends("send_buddy_msg2"), 1);
    EXPECT_EQ(LastSend().to, defaults::kOwnerUin);
    // The face code became the robot's face text, and the escaped brackets came out as literal
    // brackets: "pong[CQ:face,id=14]&#91;x&#93;" became "pong[face 14][x]".
    EXPECT_EQ(LastSend().text, "pong[face 14][x]");

    sent = Call("send_group_msg",
                {{"group_id", group},
                 {"message", json::array({{{"type", "text"}, {"data", {{"text", U8(u8"大家好\n第二行")}}}},
                                          {{"type", "face"}, {"data", {{"id", "5"}}}}})}});
    EXPECT_EQ(sent["retcode"], 0) << sent;
    ASSERT_EQ(Sends("send_qun_msg2"), 1);
    EXPECT_EQ(LastSend().to, defaults::kGroupGid);
    // In the segment array the newline in the text is kept, and the face follows straight after.
    EXPECT_EQ(LastSend().text, U8(u8"大家好\n第二行[face 5]"));

    sent = Call("send_msg", {{"message_type", "private"}, {"user_id", owner}, {"message", "[CQ:image,file=pic1]"}});
    EXPECT_EQ(sent["retcode"], 0) << sent;
    ASSERT_EQ(Sends("send_buddy_msg2"), 2);
    // Sending pic1 by name becomes a custom-face piece.
    EXPECT_EQ(LastSend().pieces.at(0).kind, sim::Piece::CustomFace) << LastSend().text;

    json async = Call("send_private_msg_async", {{"user_id", owner}, {"message", "later"}});
    // The async form answers at once with status "async" and retcode 1; the send itself happens
    // later.
    EXPECT_EQ(async["status"], "async");
    EXPECT_EQ(async["retcode"], 1);
    EXPECT_TRUE(WaitUntil([&] { return Sends("send_buddy_msg2") == 3; }, 10s, "the async send"));

    // Query parameters and GET work too.
    web::PostResult get = web::GetUrl("http://127.0.0.1:" + std::to_string(m_endpoint.HttpPort()) +
                                          "/get_group_info?group_id=" + defaults::kGroupNumber,
                                      5000, 65536);
    // A GET with the parameter in the query is served too.
    EXPECT_NE(get.body.find(defaults::kGroupNumber), std::string::npos) << get.body;
}

TEST_F(OneBotTest, PicturesFromTheImageFolderAndFromThisMachineAreUploadedThenSent) {
    Config config = Base();
    config.httpPort = 0;
    Start(config);
    // A file starting with the PNG signature is written into the image folder, and a local server
    // serves a second picture.
    std::ofstream(m_root / "images" / "face.png", std::ios::binary) << kPng << "picture bytes one";
    web::Server pictures;
    web::Handlers handlers;
    handlers.onHttp = [](const web::Request&, web::Respond respond) {
        web::Response response;
        response.contentType = "image/png";
        response.body = std::string(kPng) + "picture bytes two";
        respond(response);
    };
    ASSERT_TRUE(pictures.Start({}, handlers).ok);
    const json owner = std::stoll(defaults::kOwnerAccount);
    const std::string sources[] = {
        "file://" + (m_root / "images" / "face.png").string(),
        "http://127.0.0.1:" + std::to_string(pictures.Port()) + "/face.png",
    };
    int sent = 0;
    for (const std::string& file : sources) {
        json answer = Call("send_private_msg", {{"user_id", owner}, {"message", "[CQ:image,file=" + file + "]"}});
        EXPECT_EQ(answer["retcode"], 0) << file << ": " << answer;
        ASSERT_EQ(Sends("send_buddy_msg2"), ++sent) << file;
        EXPECT_EQ(LastSend().pieces.at(0).kind, sim::Piece::CustomFace) << file;
    }
    // Three pictures in total: the one from SetUp and the two uploaded here.
    EXPECT_EQ(m_app->Pictures().size(), 3u) << "both uploaded beside the first";
}

TEST_F(OneBotTest, RefusalsCarryACodeAndAWording) {
    Config config = Base();
    config.httpPort = 0;
    Start(config);
    const json owner = std::stoll(defaults::kOwnerAccount);
    struct Case {
        const char* name;
        const char* action;
        json params;
        int http, retcode;
        const char* wording;  // part of it (UTF-8); "" none checked
    };
    // The unknown action is the only HTTP 404, answered with 1404. A missing parameter is 1400,
    // and everything the robot refuses is 100.
    const Case cases[] = {
        {"unknown action", "delete_msg", json::object(), 404, 1404, ""},
        {"no user id", "send_private_msg", {{"message", "x"}}, 200, 1400, "user_id"},
        {"not a friend nor a chat partner", "send_private_msg", {{"user_id", 123}, {"message", "x"}}, 200, 100, ""},
        {"an @ the service cannot carry",
         "send_private_msg",
         {{"user_id", owner}, {"message", "[CQ:at,qq=1]"}},
         200,
         100,
         "at"},
        {"a record",
         "send_private_msg",
         {{"user_id", owner}, {"message", "[CQ:record,file=a.amr]"}},
         200,
         100,
         "record"},
        {"a picture with text",
         "send_private_msg",
         {{"user_id", owner}, {"message", "hi[CQ:image,file=pic1]"}},
         200,
         100,
         ""},
        {"a file outside the image folder",
         "send_private_msg",
         {{"user_id", owner}, {"message", "[CQ:image,file=file:///etc/passwd]"}},
         200,
         100,
         ""},
        {"a climb out of the image folder",
         "send_private_msg",
         {{"user_id", owner},
          {"message", "[CQ:image,file=file://" + (m_root / "images/../config/x.png").string() + "]"}},
         200,
         100,
         ""},
        {"an address off this machine",
         "send_private_msg",
         {{"user_id", owner}, {"message", "[CQ:image,file=http://example.com/a.png]"}},
         200,
         100,
         "127.0.0.1"},
        {"a face the service lacks",
         "send_private_msg",
         {{"user_id", owner}, {"message", "[CQ:face,id=300]"}},
         200,
         100,
         "134"},
        {"a robot code in the text", "send_private_msg", {{"user_id", owner}, {"message", "[bq5]"}}, 200, 100, "[bq"},
        {"a character GBK lacks", "send_private_msg", {{"user_id", owner}, {"message", U8(u8"😀")}}, 200, 100, "GBK"},
        {"an unknown join request", "set_group_add_request", {{"flag", "1:2"}, {"approve", true}}, 200, 100, ""},
        {"an unknown group", "get_group_info", {{"group_id", 42}}, 200, 100, ""},
    };
    for (const Case& c : cases) {
        json answer = Call(c.action, c.params);
        EXPECT_EQ(answer["http"], c.http) << c.name << ": " << answer;
        EXPECT_EQ(answer["retcode"], c.retcode) << c.name << ": " << answer;
        EXPECT_EQ(answer["status"], "failed") << c.name;
        // An empty wording skips the wording check, since only its first character is tested.
        if (*c.wording) {
            EXPECT_NE(answer.value("wording", "").find(c.wording), std::string::npos) << c.name << ": " << answer;
        }
    }
    // Every case was refused before anything was sent.
    EXPECT_EQ(Sends("send_buddy_msg2"), 0) << "nothing refused went out";
    // A body that is no JSON.
    web::PostResult bad = web::PostJson("http://127.0.0.1:" + std::to_string(m_endpoint.HttpPort()) + "/get_status", {},
                                        "{not json", 5000);
    // A body that does not parse is answered with 400, and the body still carries retcode 1400.
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("1400"), std::string::npos) << bad.body;
}

TEST_F(OneBotTest, TheTokenIsNeededEverywhere) {
    Config config = Base();
    config.httpPort = 0;
    config.wsPort = 0;
    config.token = "t0ken";
    Start(config);
    // No token gives 401 and a wrong token gives 403. The token is then accepted both in the query
    // and as a bearer header.
    EXPECT_EQ(Call("get_status", json::object())["http"], 401);
    EXPECT_EQ(Call("get_status", json::object(), "?access_token=nope")["http"], 403);
    EXPECT_EQ(Call("get_status", json::object(), "?access_token=t0ken")["retcode"], 0);
    web::PostResult bearer = web::PostJson("http://127.0.0.1:" + std::to_string(m_endpoint.HttpPort()) + "/get_status",
                                           {{"Authorization", "Bearer t0ken"}}, "{}", 5000);
    EXPECT_EQ(bearer.status, 200);
    Inbox inbox;
    // Both clients share one inbox; the connect event awaited is the one the client with the token
    // gets.
    auto refused = Connect("/", inbox);
    auto accepted = Connect("/?access_token=t0ken", inbox);
    EXPECT_EQ(inbox.Next(PostType("meta_event"))["sub_type"], "connect");
    refused->Stop();

    // Off loopback without a token the endpoint does not start.
    Endpoint other;
    Config open = Base();
    open.httpPort = 0;
    // Listening on all interfaces with no token set and requireToken false makes Start fail, and
    // why gives the reason.
    open.httpHost = "0.0.0.0";
    std::string why;
    EXPECT_FALSE(other.Start(*m_app, open, why));
    EXPECT_NE(why.find("needs an access token"), std::string::npos) << why;
}

// The HTTP API's door: every hostile request a page or a local user can make, and its refusal.
TEST_F(OneBotTest, TheHttpApiRefusesPagesOtherHostsAndUnsafeRequests) {
    Config config = Base();
    config.httpPort = 0;
    config.token = "t0ken";
    Start(config);
    const std::string port = std::to_string(m_endpoint.HttpPort());
    const std::string owner = defaults::kOwnerAccount;
    const std::string send = "{\"user_id\":" + owner + ",\"message\":\"hi\"}";
    // Connection: close lets RawExchange read until the server closes. host replaces the Host
    // header for the case with a different name.
    auto post = [&](const std::string& target, const std::string& body, const std::string& headers,
                    const std::string& host = "") {
        return "POST " + target + " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + port : host) +
               "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" +
               body;
    };
    auto get = [&](const std::string& target, const std::string& headers) {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n" + headers +
               "\r\n";
    };
    // The content type and bearer token of a well-formed JSON client.
    const std::string json = "Content-Type: application/json\r\nAuthorization: Bearer t0ken\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"deep nesting", post("/get_status", DeepJson("{\"a\":@}"), json), 400},
        {"deep nesting as a parameter", post("/send_private_msg", DeepJson("{\"message\":@}"), json), 400},
        {"an <img> of another page",
         get("/send_private_msg?access_token=t0ken&user_id=" + owner + "&message=hi", "Sec-Fetch-Site: cross-site\r\n"),
         403},
        {"a GET that sends, even without browser headers",
         get("/send_private_msg?access_token=t0ken&user_id=" + owner + "&message=hi", ""), 405},
        {"a form of another page",
         post("/send_private_msg?access_token=t0ken", "user_id=" + owner + "&message=hi",
              "Content-Type: application/x-www-form-urlencoded\r\nOrigin: http://evil.example\r\n"),
         403},
        {"a no-cors POST without a type", post("/send_private_msg?access_token=t0ken", send, ""), 415},
        {"a text/plain body", post("/send_private_msg?access_token=t0ken", send, "Content-Type: text/plain\r\n"), 415},
        {"another site marked by the browser", post("/send_private_msg", send, json + "Sec-Fetch-Site: same-site\r\n"),
         403},
        {"a rebound host name",
         post("/get_friend_list", "{}", json + "Origin: http://rebind.attacker.test:" + port + "\r\n",
              "rebind.attacker.test:" + port),
         403},
        {"no token", post("/get_friend_list", "{}", "Content-Type: application/json\r\n"), 401},
        {"a wrong token",
         post("/get_friend_list", "{}", "Content-Type: application/json\r\nAuthorization: Bearer x\r\n"), 403},
    };
    // Each request goes over its own raw connection, and only the status is compared.
    for (const Case& c : cases) EXPECT_EQ(StatusOf(RawExchange(m_endpoint.HttpPort(), c.request)), c.status) << c.name;
    EXPECT_EQ(Sends("send_buddy_msg2"), 0) << "nothing refused went out";
    // What clients do is served: a JSON POST, a form POST, a GET that reads, the robot's own page.
    EXPECT_EQ(StatusOf(RawExchange(m_endpoint.HttpPort(), post("/send_private_msg", send, json))), 200);
    EXPECT_EQ(StatusOf(RawExchange(m_endpoint.HttpPort(),
                                   post("/send_private_msg?access_token=t0ken", "user_id=" + owner + "&message=hi",
                                        "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"))),
              200);
    EXPECT_EQ(StatusOf(RawExchange(m_endpoint.HttpPort(), get("/get_status?access_token=t0ken", ""))), 200);
    EXPECT_EQ(StatusOf(RawExchange(m_endpoint.HttpPort(),
                                   post("/get_status", "{}", json + "Origin: http://127.0.0.1:" + port + "\r\n"))),
              200);
    EXPECT_EQ(Sends("send_buddy_msg2"), 2);
}

// The forward WebSocket's door: upgrades from pages and rebound names, frames nested too deep.
TEST_F(OneBotTest, TheForwardWebSocketRefusesPagesAndDeepFrames) {
    Config config = Base();
    config.wsPort = 0;
    config.token = "t0ken";
    Start(config);
    const std::string port = std::to_string(m_endpoint.WsPort());
    // The same upgrade each time, with the token in the query and the sample key. Only the Host
    // and the extra headers vary.
    auto upgrade = [&](const std::string& host, const std::string& headers) {
        return StatusOf(RawExchange(m_endpoint.WsPort(),
                                    "GET /?access_token=t0ken HTTP/1.1\r\nHost: " + host +
                                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                                        headers + "\r\n"));
    };
    // A Host and Origin naming another host are refused, as are a foreign Origin and a browser's
    // cross-site mark.
    EXPECT_EQ(upgrade("rebind.attacker.test:" + port, "Origin: http://rebind.attacker.test:" + port + "\r\n"), 403);
    EXPECT_EQ(upgrade("127.0.0.1:" + port, "Origin: http://evil.example\r\n"), 403);
    EXPECT_EQ(upgrade("127.0.0.1:" + port, "Sec-Fetch-Site: cross-site\r\n"), 403);
    // The same upgrade without the token is 401, while a clean one with it is switched over with
    // 101.
    EXPECT_EQ(StatusOf(RawExchange(m_endpoint.WsPort(),
                                   "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")),
              401);
    EXPECT_EQ(upgrade("127.0.0.1:" + port, ""), 101);

    Inbox inbox;
    std::shared_ptr<web::WsConnection> connection;
    auto client = Connect("/api?access_token=t0ken", inbox, &connection);
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(m_connectionMutex);
            return connection != nullptr;
        },
        10s, "the API connection"));
    // A deep frame is answered with 1400, and the next frame is still served on the same
    // connection.
    connection->Send(DeepJson("{\"action\":\"get_status\",\"echo\":@}"));
    EXPECT_EQ(inbox.Next()["retcode"], 1400);
    connection->Send(json{{"action", "get_status"}, {"echo", 7}}.dump());
    EXPECT_EQ(inbox.Next()["echo"], 7) << "the connection serves on";
}

// The reverse WebSocket's door: the framework it connects to is outside input too.
TEST_F(OneBotTest, TheReverseWebSocketRefusesDeepFrames) {
    Inbox frames;
    web::Server framework;
    web::Handlers handlers;
    // An empty string from acceptUpgrade lets the endpoint's connection in.
    handlers.acceptUpgrade = [](const web::Request&) { return std::string(); };
    handlers.onOpen = [](const std::shared_ptr<web::WsConnection>& connection) {
        // Right after opening, the framework sends a deep frame and then a normal one.
        connection->Send(DeepJson("{\"action\":\"get_status\",\"params\":@}"));
        connection->Send(json{{"action", "get_status"}, {"echo", 2}}.dump());
    };
    handlers.onMessage = [&](const std::shared_ptr<web::WsConnection>&, std::string text) {
        frames.Add(std::move(text));
    };
    ASSERT_TRUE(framework.Start({}, handlers).ok);
    Config config = Base();
    config.reverseUrls = {"ws://127.0.0.1:" + std::to_string(framework.Port()) + "/"};
    Start(config);
    // The first frame with a retcode is the refusal of the deep one, and the echo 2 answer shows
    // that serving went on.
    EXPECT_EQ(frames.Next([](const json& f) { return f.contains("retcode"); })["retcode"], 1400);
    EXPECT_EQ(frames.Next([](const json& f) { return f.contains("echo"); })["echo"], 2);
    framework.Stop();
}

TEST_F(OneBotTest, ATokenIsMadeAtFirstStartAndSecretsMustBePrivate) {
    Config config = Base();
    config.httpPort = 0;
    // With requireToken set and no token given, the first Start makes a token of at least 32
    // characters and writes it to tokenFile with mode 0600. A second Start reads the same token
    // back.
    config.requireToken = true;
    Start(config);
    std::string token;
    std::ifstream(config.tokenFile) >> token;
    ASSERT_GE(token.size(), 32u);
    // Only the permission bits, st_mode & 0777, are compared.
    struct stat st {};
    ASSERT_EQ(::stat(config.tokenFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Call("get_status", json::object())["http"], 401);
    EXPECT_EQ(Call("get_status", json::object(), "?access_token=" + token)["retcode"], 0);
    m_endpoint.Stop();
    Start(config);
    EXPECT_EQ(Call("get_status", json::object(), "?access_token=" + token)["retcode"], 0) << "the same token again";

    // A file holding a token or secret that others may read is refused, with its mend.
    const std::string ini = m_folder + "config/onebot.ini";
    // A token or a secret in a file others can read is refused. The third file holds neither and
    // turns require_token off, so it is not refused.
    const struct {
        const char* text;
        bool refused;
    } files[] = {
        {"[onebot]\r\nenabled=真\r\naccess_token=abc\r\n", true},
        {"[onebot]\r\nenabled=真\r\n[http_post]\r\nsecret=abc\r\n", true},
        {"[onebot]\r\nenabled=真\r\nrequire_token=假\r\n", false},
    };
    for (const auto& f : files) {
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << f.text;
        ::chmod(ini.c_str(), 0644);
        std::vector<std::string> warnings;
        Config read = ReadConfig(m_folder, warnings);
        EXPECT_EQ(!read.refusal.empty(), f.refused) << f.text;
        if (f.refused) {
            EXPECT_NE(read.refusal.find("chmod 600 '" + ini + "'"), std::string::npos) << read.refusal;
            Endpoint other;
            std::string why;
            EXPECT_FALSE(other.Start(*m_app, read, why));
        } else {
            EXPECT_FALSE(read.requireToken);
        }
        ::chmod(ini.c_str(), 0600);
        EXPECT_TRUE(ReadConfig(m_folder, warnings).refusal.empty()) << f.text;
    }
}

// Under the usual limit of 1,024 descriptors, a local user opens more idle connections than
// that: the robot still answers friends at once, and a client with the token still gets in.
TEST_F(OneBotTest, AFloodOfIdleConnectionsLeavesTheRobotAnswering) {
    (void)web::DescriptorLimit();  // raised once per process; lowered again just below
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // The child puts its own limit back to the original soft limit to hold its 1,100 sockets. This
    // needs a hard limit of at least 2,048, or the test is skipped.
    if (before.rlim_max < 2048) GTEST_SKIP() << "the hard descriptor limit is too low for the flood's child";
    rlimit low = before;
    // The parent runs under a soft limit of 1,024. Restore puts the original back when the scope
    // ends, including on an early return from a failed ASSERT.
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{before};

    Config config = Base();
    config.httpPort = 0;
    config.wsPort = 0;
    config.token = "t0ken";
    config.limits.acceptPauseMs = 50;
    Start(config);
    const int ports[] = {m_endpoint.HttpPort(), m_endpoint.WsPort()};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child opens 1,100 connections, alternating between the two ports, writes one byte to the
    // pipe, and then pauses holding them all until it is killed.
    if (child == 0) {
        // Only system calls here: the parent's other threads are not in the child.
        rlimit mine = before;
        ::setrlimit(RLIMIT_NOFILE, &mine);
        for (int i = 0; i < 1100; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(ports[i % 2]));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Connect results are ignored; whatever connections get through stay open.
            if (fd >= 0) (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        char done = 1;
        (void)::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    // Reap kills and waits for the child on every way out of the test, so its sockets close and no
    // zombie remains.
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{child};
    char done = 0;
    pollfd waiting{ready[0], POLLIN, 0};
    // Waits up to 30 s for the child's byte before going on.
    ASSERT_EQ(::poll(&waiting, 1, 30000), 1) << "the flood's child did not finish connecting";
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);

    // Three rounds, 300 ms apart. In each one a friend message must be answered within a second,
    // and an API call with the token must be served.
    for (int i = 1; i <= 3; ++i) {
        sim::Event e;
        e.kind = sim::Event::FriendMessage;
        e.uin = defaults::kOwnerUin;
        e.content = {sim::TextPiece(U8(u8"功能"))};
        ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
        auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitUntil([&] { return Sends("send_buddy_msg2") >= i; }, 5s, "the robot's answer"));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "answer " << i;
        EXPECT_EQ(Call("get_status", json::object(), "?access_token=t0ken")["retcode"], 0) << "call " << i;
        std::this_thread::sleep_for(300ms);
    }
    Inbox inbox;
    auto client = Connect("/?access_token=t0ken", inbox);
    EXPECT_EQ(inbox.Next(PostType("meta_event"))["sub_type"], "connect");
}

TEST_F(OneBotTest, EveryEventOverTheForwardWebSocket) {
    Config config = Base();
    config.wsPort = 0;
    Start(config);
    Inbox events, api;
    std::shared_ptr<web::WsConnection> apiConnection;
    // The client on "/" gets events and answers, while the one on "/api" only gets answers to its
    // own requests.
    auto universal = Connect("/", events);
    auto apiOnly = Connect("/api", api, &apiConnection);
    json connect = events.Next(PostType("meta_event"));
    EXPECT_EQ(connect["meta_event_type"], "lifecycle");
    EXPECT_EQ(connect["self_id"], std::stoll(defaults::kAccount));

    sim::Event e;
    e.kind = sim::Event::FriendMessage;
    e.uin = defaults::kOwnerUin;
    // The text with brackets and an ampersand arrives escaped in the CQ string, followed by the
    // face code. The trailing space the event is marked with does not show up.
    e.content = {sim::TextPiece("a[b]&c"), sim::FacePiece(14)};
    e.trailingSpace = true;
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
    json message = events.Next(PostType("message"));
    EXPECT_EQ(message["message_type"], "private");
    EXPECT_EQ(message["sub_type"], "friend");
    EXPECT_EQ(message["user_id"], std::stoll(defaults::kOwnerAccount));
    EXPECT_EQ(message["message"], "a&#91;b&#93;&amp;c[CQ:face,id=14]");

    e = {};
    // A temporary chat from a stranger through a group arrives as a private message with sub_type
    // "group", with the stranger's account number.
    e.kind = sim::Event::TempMessage;
    e.uin = defaults::kStrangerUin;
    e.gid = defaults::kGroupGid;
    e.content = {sim::TextPiece("psst")};
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
    message = events.Next(PostType("message"));
    EXPECT_EQ(message["sub_type"], "group");
    EXPECT_EQ(message["user_id"], std::stoll(defaults::kStrangerAccount));

    e = {};
    e.kind = sim::Event::GroupMessage;
    e.gid = defaults::kGroupGid;
    e.uin = defaults::kMemberUin;
    e.content = {sim::TextPiece("hello group")};
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
    message = events.Next(PostType("message"));
    EXPECT_EQ(message["message_type"], "group");
    EXPECT_EQ(message["group_id"], std::stoll(defaults::kGroupNumber));
    EXPECT_EQ(message["user_id"], std::stoll(defaults::kMemberAccount));
    EXPECT_EQ(message["message"], "hello group");

    e = {};
    e.kind = sim::Event::Shake;
    e.uin = defaults::kOwnerUin;
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
    json poke = events.Next(PostType("notice"));
    EXPECT_EQ(poke["notice_type"], "notify");
    EXPECT_EQ(poke["sub_type"], "poke");
    EXPECT_EQ(poke["user_id"], std::stoll(defaults::kOwnerAccount));

    e = {};
    e.kind = sim::Event::MemberJoined;
    e.gid = defaults::kGroupGid;
    // A member joining gives group_increase with sub_type "invite", with the group number and the
    // member's account number.
    e.uin = defaults::kFriendUin;
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
    json joined = events.Next(PostType("notice"));
    EXPECT_EQ(joined["notice_type"], "group_increase");
    EXPECT_EQ(joined["sub_type"], "invite");
    EXPECT_EQ(joined["group_id"], std::stoll(defaults::kGroupNumber));
    EXPECT_EQ(joined["user_id"], std::stoll(defaults::kFriendAccount));

    // Only the kind changes: the same member now leaves the same group.
    e.kind = sim::Event::MemberLeft;
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
    json left = events.Next(PostType("notice"));
    EXPECT_EQ(left["notice_type"], "group_decrease");
    EXPECT_EQ(left["sub_type"], "leave");

    e = {};
    e.kind = sim::Event::JoinRequest;
    e.gid = defaults::kGroupGid;
    e.uin = defaults::kRequesterUin;
    e.text = U8(u8"让我进去");
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
    json request = events.Next(PostType("request"));
    EXPECT_EQ(request["request_type"], "group");
    EXPECT_EQ(request["sub_type"], "add");
    EXPECT_EQ(request["user_id"], std::stoll(defaults::kRequesterAccount));
    // The flag identifies this request for set_group_add_request.
    ASSERT_TRUE(request["flag"].is_string());

    // The /api connection gets no events, answers requests with their echo, and refuses junk.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(m_connectionMutex);
            return apiConnection != nullptr;
        },
        5s, "api"));
    std::shared_ptr<web::WsConnection> c;
    {
        std::lock_guard lock(m_connectionMutex);
        c = apiConnection;
    }
    c->Send(json{{"action", "set_group_add_request"},
                 {"params", {{"flag", request["flag"]}, {"sub_type", "add"}, {"approve", true}}},
                 {"echo", {{"n", 7}}}}
                .dump());
    json answer = api.Next();
    EXPECT_EQ(answer["retcode"], 0) << answer;
    EXPECT_EQ(answer["echo"]["n"], 7);
    ASSERT_TRUE(WaitUntil([&] { return !Sim().JoinAnswers().empty(); }, 5s, "the approval"));
    EXPECT_EQ(Sim().JoinAnswers().back().opType, "2");
    EXPECT_EQ(Sim().JoinAnswers().back().requesterUin, defaults::kRequesterUin);
    // The same flag a second time: already answered.
    c->Send(json{{"action", "set_group_add_request"}, {"params", {{"flag", request["flag"]}}}}.dump());
    EXPECT_EQ(api.Next()["retcode"], 100);
    // A frame that is not JSON gets 1400, and an unknown action gets 1404 with its echo returned.
    c->Send("{oops");
    EXPECT_EQ(api.Next()["retcode"], 1400);
    c->Send(json{{"action", "no_such_thing"}, {"echo", "e"}}.dump());
    answer = api.Next();
    EXPECT_EQ(answer["retcode"], 1404);
    EXPECT_EQ(answer["echo"], "e");
}

TEST_F(OneBotTest, EventsFlowWithAutoReplyOffAndSendsSayWhyTheyWait) {
    Config config = Base();
    config.wsPort = 0;
    // With arrayFormat, message is a segment array, while raw_message still holds the CQ string.
    config.arrayFormat = true;
    Start(config);
    // Auto reply is switched off through a settings round trip, and events must still reach the
    // framework.
    SettingsSnapshot settings = m_app->ReadSettings();
    settings.Form.AutoReply = false;
    m_app->CloseSettings(settings.Form, settings.Rules);
    Inbox events;
    std::shared_ptr<web::WsConnection> connection;
    auto client = Connect("/", events, &connection);
    ASSERT_FALSE(events.Next(PostType("meta_event")).is_null());

    sim::Event e;
    e.kind = sim::Event::FriendMessage;
    e.uin = defaults::kOwnerUin;
    e.content = {sim::TextPiece(U8(u8"功能")), sim::FacePiece(2)};
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
    json message = events.Next(PostType("message"));
    ASSERT_TRUE(message["message"].is_array()) << message;
    EXPECT_EQ(message["message"][0]["type"], "text");
    EXPECT_EQ(message["message"][0]["data"]["text"], U8(u8"功能"));
    EXPECT_EQ(message["message"][1]["type"], "face");
    EXPECT_EQ(message["message"][1]["data"]["id"], "2");
    EXPECT_EQ(message["raw_message"], U8(u8"功能[CQ:face,id=2]"));

    connection->Send(
        json{{"action", "send_private_msg"}, {"params", {{"user_id", defaults::kOwnerAccount}, {"message", "hi"}}}}
            .dump());
    // The first frame with a retcode is the answer to the send. It is refused with 100, and its
    // wording names the auto-reply setting.
    json answer = events.Next([](const json& f) { return f.contains("retcode"); });
    EXPECT_EQ(answer["retcode"], 100);
    EXPECT_NE(answer.value("wording", "").find(U8(u8"自动回复")), std::string::npos) << answer;
    EXPECT_EQ(Sends("send_buddy_msg2"), 0) << "no built-in answer either";
}

// HMAC-SHA1 of the body, written out as lowercase hex with two digits per byte, so 0x0a becomes
// "0a".
std::string Hmac(const std::string& key, const std::string& body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), digest, &length);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

TEST_F(OneBotTest, HttpPostSignsEventsAndTakesQuickOperations) {
    // The bot's receiving end: answers messages with a reply and requests with an approval.
    std::mutex mutex;
    std::vector<web::Request> posts;
    web::Server receiver;
    web::Handlers handlers;
    // Records each POST. Messages get a quick reply of "pong", requests get an approval, and
    // anything else gets an empty 204.
    handlers.onHttp = [&](const web::Request& request, web::Respond respond) {
        {
            std::lock_guard lock(mutex);
            posts.push_back(request);
        }
        json event = json::parse(request.body, nullptr, false);
        web::Response response;
        if (event.value("post_type", "") == "message") response.body = json{{"reply", "pong"}}.dump();
        else if (event.value("post_type", "") == "request") response.body = json{{"approve", true}}.dump();
        else response.status = 204;
        respond(response);
    };
    ASSERT_TRUE(receiver.Start({}, handlers).ok);
    Config config = Base();
    config.postUrls = {"http://127.0.0.1:" + std::to_string(receiver.Port()) + "/onebot"};
    // With a secret set, each post carries the signature header.
    config.secret = "s3cret";
    Start(config);

    sim::Event e;
    e.kind = sim::Event::FriendMessage;
    e.uin = defaults::kFriendUin;
    e.content = {sim::TextPiece("ping")};
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
    // The quick reply goes back to the friend who wrote "ping".
    ASSERT_TRUE(WaitUntil([&] { return Sends("send_buddy_msg2") == 1; }, 10s, "the quick reply"));
    EXPECT_EQ(LastSend().to, defaults::kFriendUin);
    EXPECT_EQ(LastSend().text, "pong");

    e = {};
    e.kind = sim::Event::JoinRequest;
    e.gid = defaults::kGroupGid;
    e.uin = defaults::kRequesterUin;
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, e));
    ASSERT_TRUE(WaitUntil([&] { return !Sim().JoinAnswers().empty(); }, 10s, "the quick approval"));
    EXPECT_EQ(Sim().JoinAnswers().back().opType, "2");

    // The lock is held to the end of the test, so no post is added while they are being checked.
    std::lock_guard lock(mutex);
    ASSERT_GE(posts.size(), 3u);
    EXPECT_NE(posts[0].body.find("\"enable\""), std::string::npos) << "the lifecycle comes first: " << posts[0].body;
    for (const web::Request& post : posts) {
        EXPECT_EQ(post.path, "/onebot");
        EXPECT_EQ(post.Header("x-self-id"), defaults::kAccount);
        // Each post, the lifecycle one included, is signed as "sha1=" and the hex HMAC of its
        // exact body.
        EXPECT_EQ(post.Header("x-signature"), "sha1=" + Hmac("s3cret", post.body));
        EXPECT_EQ(post.Header("content-type"), "application/json");
    }
}

TEST_F(OneBotTest, TheReverseWebSocketIntroducesItselfAndServesActions) {
    std::mutex mutex;
    std::vector<web::Request> upgrades;
    Inbox frames;
    web::Server framework;
    web::Handlers handlers;
    // Records each upgrade request and accepts it.
    handlers.acceptUpgrade = [&](const web::Request& request) {
        std::lock_guard lock(mutex);
        upgrades.push_back(request);
        return std::string();
    };
    // As soon as the connection opens, the framework asks for get_login_info with echo 1.
    handlers.onOpen = [](const std::shared_ptr<web::WsConnection>& connection) {
        connection->Send(json{{"action", "get_login_info"}, {"echo", 1}}.dump());
    };
    handlers.onMessage = [&](const std::shared_ptr<web::WsConnection>&, std::string text) {
        frames.Add(std::move(text));
    };
    ASSERT_TRUE(framework.Start({}, handlers).ok);
    Config config = Base();
    config.token = "t0ken";
    config.reverseUrls = {"ws://127.0.0.1:" + std::to_string(framework.Port()) + "/onebot/v11/ws"};
    // A short reconnect delay, so the new connection after the restart comes well within the 10 s
    // wait.
    config.reconnectMs = 200;
    Start(config);

    EXPECT_EQ(frames.Next(PostType("meta_event"))["sub_type"], "connect");
    json answer = frames.Next([](const json& f) { return f.contains("echo"); });
    EXPECT_EQ(answer["data"]["user_id"], std::stoll(defaults::kAccount));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(upgrades.size(), 1u);
        EXPECT_EQ(upgrades[0].path, "/onebot/v11/ws");
        EXPECT_EQ(upgrades[0].Header("x-self-id"), defaults::kAccount);
        EXPECT_EQ(upgrades[0].Header("x-client-role"), "Universal");
        // The reverse connection names itself as Universal and sends the token as a bearer header.
        EXPECT_EQ(upgrades[0].Header("authorization"), "Bearer t0ken");
    }
    // The framework restarts: the endpoint connects again by itself.
    std::uint16_t port = framework.Port();
    framework.Stop();
    web::ServerOptions same;
    // The restart uses the same port, so the configured URL points at it again.
    same.port = port;
    ASSERT_TRUE(framework.Start(same, handlers).ok);
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return upgrades.size() == 2;
        },
        10s, "a new connection"));
}

TEST(OneBotMessages, CqCodesAndTheirEscapes) {
    std::vector<Segment> segments =
        ParseCq("a&#91;1&#93;&amp;[CQ:face,id=14][CQ:image,file=x&#44;y.png,type=flash]b[CQ:");
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0].Get("text"), "a[1]&");
    EXPECT_EQ(segments[1].type, "face");
    EXPECT_EQ(segments[1].Get("id"), "14");
    EXPECT_EQ(segments[2].Get("file"), "x,y.png");
    EXPECT_EQ(segments[2].Get("type"), "flash");
    EXPECT_EQ(segments[3].Get("text"), "b[CQ:");
    // The second argument also escapes commas, as needed for values inside a code.
    EXPECT_EQ(EscapeCq("a,[b]&", false), "a,&#91;b&#93;&amp;");
    EXPECT_EQ(EscapeCq("a,[b]&", true), "a&#44;&#91;b&#93;&amp;");
    // Escaping and then unescaping gives back the original, even when it already holds an escape
    // sequence.
    EXPECT_EQ(UnescapeCq(EscapeCq("[&#91;],&", true)), "[&#91;],&");

    Outgoing out;
    std::string wording;
    // CR LF and LF each become [enter], and face 134 becomes [bq134].
    ASSERT_TRUE(SegmentsToRobotText(ParseCq("x\r\ny\nz[CQ:face,id=134]"), out, wording)) << wording;
    EXPECT_EQ(out.text, "x[enter]y[enter]z[bq134]");
    // Refused: face 0, a leading zero, a face id that is not a number, a reply segment, an empty
    // message, and text that already holds a robot code.
    for (const char* refused :
         {"[CQ:face,id=0]", "[CQ:face,id=014]", "[CQ:face,id=x]", "[CQ:reply,id=1]hi", "", "[pic1]"})
        EXPECT_FALSE(SegmentsToRobotText(ParseCq(refused), out, wording)) << refused;
}

}  // namespace
}  // namespace lanxi::onebot
