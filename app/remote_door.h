#pragma once
// What a bot driving the robot over the network may do: the account's own number and name,
// its friends and groups by QQ account and group number (never the session's uins), sends to
// a friend, a temporary-chat partner or a group through the robot's one send queue (so they
// are logged, counted and reported like every reply), custom faces, join requests, status.
//
// Texts are GBK. Every call may block on the network (lookups, the upload, the wait for a
// send's outcome), so none is made on a screen's UI thread; any thread may call at once.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/event_feed.h"
#include "outgoing/queue.h"

namespace lanxi {

class RobotApp;

struct DoorFriend {
    std::string account, nick;
};
struct DoorGroup {
    std::string number, name;
};

struct DoorSend {
    enum Outcome {
        Accepted,  // the service took it
        Refused,   // the service answered with an error (retcode in `wording`)
        Failed,    // no readable answer
        Queued,    // queued; its outcome was not awaited or did not come in time
        Unsent,    // not queued: `wording` says why
    } outcome = Unsent;
    std::int64_t messageId = 0;  // from 1 up, for every queued send
    std::string wording;         // GBK
};

class RemoteDoor {
public:
    explicit RemoteDoor(RobotApp& app);
    ~RemoteDoor();
    RemoteDoor(const RemoteDoor&) = delete;
    RemoteDoor& operator=(const RemoteDoor&) = delete;

    std::string OwnAccount();
    std::string OwnNick();  // asked of the service once
    bool Online();

    // Each friend's number is looked up once per uin; a row whose lookup fails is left out.
    std::vector<DoorFriend> Friends();
    std::vector<DoorGroup> Groups();
    std::optional<DoorGroup> Group(const std::string& number);
    // The nickname of a friend or of someone who wrote to the robot; nullopt for anyone else.
    std::optional<std::string> Nick(const std::string& account);

    // `text` as the robot's replies are written: "[bqN]" faces, "[enter]" line breaks, a whole
    // text "[picN]" a custom face. A friend gets a friend message; someone who wrote from a
    // temporary chat gets a temporary-chat message. Waits at most `waitMs` for the outcome.
    DoorSend SendPrivate(const std::string& account, const std::string& text, const std::string& source, int waitMs);
    DoorSend SendGroup(const std::string& number, const std::string& text, const std::string& source, int waitMs);

    // The account's custom faces, "[pic1]" first.
    std::vector<std::string> PictureTags();
    // Uploads a picture file (GBK path) and gives its new tag, or nullopt with `why`.
    std::optional<std::string> UploadPicture(const std::string& path, std::string& why);

    bool AnswerJoinRequest(const std::string& flag, bool approve, const std::string& reason);
    SendCounts Counts();

private:
    struct Pending {
        bool done = false;
        SendOutcome outcome = SendOutcome::Failed;
        std::string retcode;
    };
    struct TempChat {
        std::string uin, chatId;
    };
    void Watch(const FeedEvent& event);
    DoorSend Queue(JobKind kind, const std::string& target, const std::string& text, const std::string& extra,
                   const std::string& source, int waitMs);
    std::string FriendUin(const std::string& account);

    RobotApp& m_app;
    std::uint64_t m_subscription = 0;
    std::mutex m_mutex;  // everything below
    std::condition_variable m_outcomes;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, Pending> m_pending;
    std::map<std::string, std::string> m_accountOfUin;  // friends and writers
    std::map<std::string, std::string> m_groupOfCode;   // group code -> number
    std::map<std::string, TempChat> m_tempChats;        // account -> the latest chat
    std::optional<std::string> m_ownNick;
};

}  // namespace lanxi
