#pragma once
// The records of the stand-in's world and of what it saw: people, accounts and groups, the
// seed they start from, events for the poll queue, and the sends, answers, requests and
// faults it recorded. Identifiers (uins, account numbers, group codes) are decimal texts.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace lanxi::sim {

struct Person {
    std::string uin, account, nick;
};

struct GroupInfo {
    std::string gid;     // the group's uin: what sends and notices name it by
    std::string code;    // the group code of the group list
    std::string number;  // the group number users know
    std::string name;
    std::vector<Person> members;
};

struct AccountInfo {
    std::string account, password, uin, nick, signature;
    bool captcha = false;  // /check asks for a captcha picture
    std::vector<Person> friends;
    std::vector<GroupInfo> groups;
    std::vector<std::string> pictureFiles;  // custom faces stored at start (paths)
};

struct Seed {
    std::vector<AccountInfo> accounts;
    std::vector<Person> strangers;  // known users who are nobody's friend
    std::string latestVersion = "1.4";
    int pollHoldMs = 30000;
    // Join requests and join notices name the member by uin only, with an empty number
    // ("t_request_uin":"", "t_new_member":""), as the service sent them. On: the number too.
    bool joinNoticeNumbers = false;
};

// One piece of a message's content.
struct Piece {
    enum Kind { Text, Face, CustomFace, Other } kind = Text;
    std::string text;  // Text: the text; CustomFace: the picture's file name; Other: its JSON
    int face = 0;      // Face: the face number
};
struct Font {
    std::string name;         // empty: the default face, 宋体 (no literal here: tests compile headers as GBK)
    std::string size = "10";  // as it travelled (the robot sends a string, the web client a number)
    int bold = 0, italic = 0, underline = 0;
    std::string color = "000000";
};

// An event for an account's poll queue. Fill the fields the kind uses.
struct Event {
    enum Kind {
        FriendMessage,    // uin (a friend), content
        GroupMessage,     // gid, uin (the sender), content
        TempMessage,      // uin (the non-friend), chatId (defaults to gid), gid, content
        Shake,            // uin
        GroupWebMessage,  // gid, uin, text (the xml)
        JoinRequest,      // gid, uin (requester), text (the request message)
        MemberJoined,     // gid, uin, op (3 invited, 2 by request)
        MemberLeft,       // gid, uin
        MemberRemoved,    // gid, uin, adminUin
        AdminSet,         // gid, uin
        AdminUnset,       // gid, uin
        Kick,             // text (the reason; a default when empty)
        Raw,              // text: one whole element, written into the answer as it is
    } kind = FriendMessage;
    std::string uin, gid, chatId, adminUin, text;
    std::vector<Piece> content;
    Font font;
    int op = 3;
    bool trailingSpace = false;  // the web client ended every message with a space
};

struct SentMessage {
    std::string endpoint;  // "send_buddy_msg2", "send_qun_msg2", "send_sess_msg2"
    std::string account;   // the sender's account (empty when the session was refused)
    std::string to;        // friend or non-friend uin, or group uin (gid)
    std::string groupCode, groupSig, key, sig, serviceType;
    std::string msgId, clientid, psessionid;
    std::vector<Piece> pieces;  // content without the font element
    std::string text;           // the text pieces joined, faces as "[face N]", pictures as "[cface NAME]"
    Font font;
    int retcode = 0;  // what the stand-in answered: 0 accepted
    std::string r;    // the decoded form field r
};

struct JoinAnswer {
    std::string gid, requesterUin, opType, msg;  // msg decoded from its UTF-8 percent form
    bool applied = false;                        // a pending request was found and answered
    int retcode = 0;
};

struct Removal {
    std::string groupNumber;
    std::vector<std::string> members;  // account numbers named in "ul"
    std::vector<std::string> removed;  // those that were members and are gone now
    std::string body;
};

// What the stand-in keeps of a request: never its Cookie or Authorization header. A browser
// sends every cookie of 127.0.0.1 to every port of it, so the chat page's requests would carry
// other local services' session cookies (the console's among them).
struct RequestRecord {
    std::string method, target, body, host;  // target: path and query as sent
    std::chrono::steady_clock::time_point arrived{};
};

struct Fault {
    enum Kind {
        Delay,      // answer normally after delayMs
        Hang,       // never answer (until the fault is cleared, Reset or Stop)
        Close,      // send the headers and half the body, then close the connection
        Status500,  // HTTP 500 with a short body
        Garbage,    // 200 with random bytes instead of the answer
        Truncated,  // 200 with the first half of the answer as the whole body
        Large,      // the answer followed by spaces up to `size` bytes
    } kind = Delay;
    int delayMs = 0;
    std::size_t size = 10 * 1024 * 1024;
    int count = 0;  // how many requests it hits; 0: every request until cleared
};

// A fault the stand-in applied to a send request, and the message that request carried.
struct FaultedSend {
    Fault::Kind kind = Fault::Delay;
    // The message never reached the service (a 500 or a hang answers before it is read), so
    // nothing delivered it; the other faults spoil only the answer of a delivered message.
    bool swallowed = false;
    SentMessage message;  // as the body carried it, unchecked (retcode stays 0)
};

struct SessionInfo {
    bool active = false;
    std::string clientid, psessionid, vfwebqq, ptwebqq, status;
    int logins = 0;  // channel logins of this account so far
};

struct Picture {
    std::string name, contentType, bytes;
};

}  // namespace lanxi::sim
