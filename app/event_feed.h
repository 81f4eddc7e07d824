#pragma once
// The robot's incoming traffic as a feed for front ends that watch it (the network front ends):
// friend, temporary-chat and group messages with QQ account and group numbers, members who join
// or leave a group, window shakes, group join requests with a flag to answer them by, and the
// outcome of every send with the reply's source. Events are published whether or not
// 启动自动回复 is on.
//
// Publish runs on the robot's threads (the polling thread, the send workers) and calls every
// subscriber there: a subscriber queues what it needs and returns, never blocks.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "channel/handlers.h"
#include "outgoing/send.h"

namespace lanxi {

// One piece of a message: text (GBK), a built-in face (the service's number) or a picture
// (the service's file name or path).
struct MessagePiece {
    enum Kind { Text, Face, Picture } kind = Text;
    std::string text;  // Text: the text; Picture: the file name
    int face = 0;      // Face: the face number
    bool operator==(const MessagePiece&) const = default;
};

// The pieces of a message as the router hands it on: the content array after the font
// description, its strings' JSON escapes (quote, backslash, slash, \n, \r, \t) undone. A friend
// message lacks its first opening quote (see ContentText); `friendForm` says so.
std::vector<MessagePiece> ReadMessagePieces(std::string_view message, bool friendForm);
// The pieces as plain text, faces as "[bqN]" and pictures as "[picture]".
std::string PiecesText(const std::vector<MessagePiece>& pieces);

struct FeedEvent {
    enum class Kind {
        FriendMessage,  // account, pieces
        TempMessage,    // account (not a friend), pieces
        GroupMessage,   // groupNumber, account (the sender; may be ""), pieces
        MemberJoined,   // groupNumber, account; detail "approve" (by request) or "invite"
        MemberLeft,     // groupNumber, account; detail "leave" or "kick"
        Shake,          // account (may be "")
        JoinRequest,    // groupNumber, account, flag
        SendOutcome,    // sendKind, target, outcome, retcode, source
    } kind{};
    std::int64_t time = 0;  // seconds since 1970, when the robot read it
    std::string account;
    std::string groupNumber;
    std::vector<MessagePiece> pieces;
    std::string detail;
    // Messages: the sender's uin (the group's for group messages), the group's code and the
    // temporary chat's id, for a reply.
    std::string uin, groupCode, chatId;
    std::string flag;  // JoinRequest: what AnswerJoinRequest of the door takes
    // SendOutcome
    std::string sendKind;  // "friend", "group", "temporary-chat"
    std::string target;    // the uin it went to
    SendOutcome outcome = SendOutcome::Failed;
    std::string retcode;
    std::string source;
};

// The feed event of what the router read, if it is one the feed carries. Group notices that
// do not name the member's number have it looked up with `numberOf` (a uin to a number;
// blocking). The flag of a join request is "group uin:requester uin".
using NumberLookup = std::function<std::string(const std::string& uin)>;
bool FeedEventOf(const RoutedEvent& routed, const NumberLookup& numberOf, FeedEvent& event);
FeedEvent FeedEventOf(const SendReport& report);

class EventFeed {
public:
    using Subscriber = std::function<void(const FeedEvent&)>;

    // Returns an id for Unsubscribe. After Unsubscribe returns, the subscriber is not called
    // again (a call under way on another thread has finished).
    std::uint64_t Subscribe(Subscriber subscriber);
    void Unsubscribe(std::uint64_t id);
    bool HasSubscribers() const;

    void Publish(const FeedEvent& event) const;

private:
    struct Entry {
        std::uint64_t id;
        Subscriber subscriber;
    };
    using List = std::vector<Entry>;
    mutable std::mutex m_mutex;      // guards m_list and m_nextId
    mutable std::mutex m_callMutex;  // held while subscribers run, so Unsubscribe can wait
    std::shared_ptr<const List> m_list = std::make_shared<const List>();
    std::uint64_t m_nextId = 1;
};

}  // namespace lanxi
