#pragma once
// Server::Impl: the routes of every endpoint role (one file per role: signin, channel, sends,
// contacts, admin, faces, pages), the request wrapper with its faults, the control operations
// shared by the C++ calls and the HTTP control interface, and the demo.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "sim/server.h"
#include "sim/util.h"
#include "sim/world.h"

namespace lanxi::sim {

// What a route produces before faults are applied.
struct Answer {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::string> cookies;  // Set-Cookie values, in order
    std::vector<std::pair<std::string, std::string>> headers;
};

struct Server::Impl {
    mutable std::mutex lock;
    std::condition_variable changed;  // events, sessions, faults, stopping
    World world;
    std::map<std::string, Fault> faults;
    std::uint64_t faultGeneration = 0;
    std::uint64_t worldGeneration = 0;  // bumped by every reset: waiting polls must let go of the old world
    std::map<std::string, int> inflight, peak;
    bool stopping = false;
    bool echo = false;

    httplib::Server http;
    std::thread listener;
    std::thread demo;
    int port = 0;
    int keepAliveSeconds = 5;
    std::size_t keepAliveRequests = 100000;

    void Routes();
    void ControlRoutes();
    void ChatRoutes();  // the chat page of /_sim/chat (chat_page.cpp)
    using Handler = std::function<Answer(const httplib::Request&)>;
    void Serve(const httplib::Request& req, httplib::Response& res, const Handler& handler);
    void Respond(const httplib::Request& req, httplib::Response& res, Answer answer, const Fault* fault);

    // Routes (each takes the lock itself).
    Answer Check(const httplib::Request& req);
    Answer GetImage(const httplib::Request& req);
    Answer Login(const httplib::Request& req);
    Answer ChannelLogin(const httplib::Request& req);
    Answer ChangeStatus(const httplib::Request& req);
    Answer Logout(const httplib::Request& req);
    Answer Poll(const httplib::Request& req);
    Answer Send(const httplib::Request& req, const std::string& endpoint);
    Answer C2cSig(const httplib::Request& req);
    Answer GfaceSig(const httplib::Request& req);
    Answer JoinReply(const httplib::Request& req);
    Answer Contact(const httplib::Request& req, const std::string& endpoint);
    Answer Avatar(const httplib::Request& req);
    Answer AirRemove(const httplib::Request& req);
    Answer Upload(const httplib::Request& req);
    Answer WebApp(const httplib::Request& req);
    Answer UpdatePage(const httplib::Request& req);
    Answer ForumPage(const httplib::Request& req);

    // The control operations of the C++ calls and of /_sim/ (each takes the lock).
    void Reset(const Seed& seed);
    bool AddAccount(const AccountInfo& account, std::string& error);
    bool AddFriend(const std::string& owner, const Person& person, std::string& error);
    bool AddGroup(const std::string& owner, const GroupInfo& group, std::string& error);
    bool AddMember(const std::string& gid, const Person& person, std::string& error);
    bool AddStranger(const Person& person, std::string& error);
    bool SetCaptcha(const std::string& account, bool on, std::string& error);
    bool ForceLoginCode(const std::string& account, int code, std::string& error);
    void SetPollHold(int ms);
    void SetLatestVersion(const std::string& version);
    void SetJoinNoticeNumbers(bool on);
    bool Inject(const std::string& account, const Event& event, std::string& error);
    bool SetFault(const std::string& path, const Fault& fault, std::string& error);
    void ClearFaults(const std::string* path);  // null: every path
    void ClearRecords();

    // Needs the lock held.
    bool InjectLocked(const std::string& account, const Event& event, std::string* error);
    void RelayToGroup(const AccountState& from, const SentMessage& sent);
    void Echo(const std::string& line);
    // The chat page's conversation: what people said to the robot and what it answered,
    // newest last, bounded (chat_page.cpp).
    struct ChatLine {
        std::uint64_t seq = 0;
        bool fromRobot = false;
        std::string kind, uin, gid, text;
        std::vector<Piece> pieces;
        int retcode = 0;
    };
    std::deque<ChatLine> chat;
    std::uint64_t chatSeq = 0;
    void NoteChat(ChatLine line);
    void RunDemo(int intervalMs);
};

// A POST handler that reads the whole body itself (form bodies of any size up to the server's
// payload limit: the library's own reading refuses form bodies over 8 KB) and hands the
// request on with its body, or its parts, filled in.
httplib::Server::HandlerWithContentReader WithWholeBody(httplib::Server::Handler handler);

// The message a send request carries, read without the service's checks.
SentMessage ReadSend(const httplib::Request& req, const std::string& endpoint);

// Query of the raw target, decoded like a form.
std::map<std::string, std::string> QueryOf(const httplib::Request& req);
std::map<std::string, std::string> CookiesOf(const httplib::Request& req);

// JSON forms of the records, shared by the control interface.
Json ToJson(const SentMessage& sent);
Json ToJson(const JoinAnswer& answer);
Json ToJson(const Removal& removal);
Json ToJson(const RequestRecord& record);
Json ToJson(const Person& person);
bool EventFromJson(const Json& json, Event& event, std::string& error);
bool FaultFromJson(const Json& json, Fault& fault, std::string& error);

}  // namespace lanxi::sim
