// Poll elements as the channel server wrote them, and what each event changes in the world.

#include <ctime>

#include "sim/server_impl.h"

namespace lanxi::sim {
namespace {

// Turns an injected Event into the JSON element a client reads from the poll, and applies that
// event's effects to the world. FontJson and ContentJson build the message body, and Element wraps
// it with its poll_type. InjectLocked fills fields by event kind and changes group membership,
// admins or pending joins. It then records the chat line, queues the text on the account's active
// session or in its waiting list, and wakes waiters on changed. RunDemo calls it with lock already
// held.
Json FontJson(const Font& font) {
    Json f;
    // An all-digit size goes out as a JSON number, and anything else as the string given.
    f["size"] = IsDigits(font.size) ? Number(font.size) : Json(font.size);
    f["color"] = font.color;
    // style is a three-element array in the order bold, italic, underline.
    f["style"] = Json::array({font.bold, font.italic, font.underline});
    f["name"] = font.name.empty() ? std::string("宋体") : font.name;
    return f;
}

Json ContentJson(const Event& event) {
    Json content = Json::array();
    // The font element always comes first, so the array holds one element before any piece.
    content.push_back(Json::array({"font", FontJson(event.font)}));
    for (const Piece& p : event.content) {
        switch (p.kind) {
            case Piece::Text: content.push_back(p.text); break;
            case Piece::Face: content.push_back(Json::array({"face", p.face})); break;
            case Piece::CustomFace: content.push_back(Json::array({"cface", p.text, ""})); break;
            case Piece::Other: {
                // Other pieces carry raw JSON text; parse with exceptions off returns a discarded
                // value on bad input, and that text is then sent as a plain string instead.
                Json other = Json::parse(p.text, nullptr, false);
                content.push_back(other.is_discarded() ? Json(p.text) : other);
                break;
            }
        }
    }
    // The space joins a final text element or else becomes its own element, e.g. [font, "hi"]
    // becomes [font, "hi "] while [font, [face,14]] gains a separate " ".
    if (event.trailingSpace) {
        if (content.size() > 1 && content.back().is_string()) {
            content.back() = content.back().get<std::string>() + " ";
        } else {
            content.push_back(" ");
        }
    }
    return content;
}

Json Element(const char* pollType, Json value) {
    Json e;
    e["poll_type"] = pollType;
    e["value"] = std::move(value);
    return e;
}

}  // namespace

bool Server::Impl::InjectLocked(const std::string& accountNumber, const Event& event, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    AccountState* account = world.Account(accountNumber);
    if (!account) return fail("no such account");
    std::string ownUin = account->info.uin;
    // head fills the fields that every kind except Kick and Raw shares: a msg_id taken from the
    // world counter (which then advances), the sender and receiver uins as numbers, and random
    // msg_id2 and reply_ip values.
    auto head = [&](Json& v, const std::string& from, int msgType) {
        v["msg_id"] = world.nextMsgId++;
        v["from_uin"] = Number(from);
        v["to_uin"] = Number(ownUin);
        v["msg_id2"] = RandomBetween(100000, 999999);
        v["msg_type"] = msgType;
        v["reply_ip"] = RandomBetween(176000000, 180000000);
    };
    auto time = static_cast<std::uint64_t>(std::time(nullptr));
    GroupState* group = event.gid.empty() ? nullptr : world.Group(event.gid);
    // Only group kinds need an existing group; for TempMessage the gid is optional and only feeds
    // the chat id.
    bool needsGroup = event.kind != Event::FriendMessage && event.kind != Event::Shake && event.kind != Event::Kick &&
                      event.kind != Event::Raw && event.kind != Event::TempMessage;
    if (needsGroup && !group) return fail("no such group");
    // GroupWebMessage may omit the uin and then sends 0 as send_uin.
    bool needsUin = event.kind != Event::Kick && event.kind != Event::Raw && event.kind != Event::GroupWebMessage;
    if (needsUin && !IsDigits(event.uin)) return fail("uin must be a decimal number");
    const Person* person = world.User(event.uin);
    // memberAccount stays empty for a uin the world does not know.
    std::string memberAccount = person ? person->account : "";

    std::string text;
    Json v;
    switch (event.kind) {
        case Event::FriendMessage:
            head(v, event.uin, 9);
            v["time"] = time;
            v["content"] = ContentJson(event);
            text = DumpAscii(Element("message", v));
            break;
        case Event::GroupMessage:
            head(v, group->info.gid, 43);
            v["group_code"] = Number(group->info.code);
            v["send_uin"] = Number(event.uin);
            // seq comes from the counter that head just advanced, e.g. msg_id 12344 leaves
            // nextMsgId at 12345, which gives seq 2345.
            v["seq"] = world.nextMsgId % 10000;
            v["time"] = time;
            v["info_seq"] = Number(group->info.number);
            v["content"] = ContentJson(event);
            text = DumpAscii(Element("group_message", v));
            break;
        case Event::TempMessage: {
            std::string chatId = event.chatId;
            // The chat id falls back from chatId to gid to the account's first group, and it may
            // still stay empty.
            if (chatId.empty()) chatId = event.gid;
            if (chatId.empty() && !account->groupGids.empty()) chatId = account->groupGids.front();
            head(v, event.uin, 140);
            v["time"] = time;
            v["id"] = Number(chatId);
            v["ruin"] = Number(memberAccount);
            v["service_type"] = 0;
            v["flags"] = Json{{"text", 1}, {"pic", 1}, {"file", 1}, {"audio", 1}, {"video", 1}};
            v["content"] = ContentJson(event);
            text = DumpAscii(Element("sess_message", v));
            break;
        }
        case Event::Shake:
            head(v, event.uin, 9);
            text = DumpAscii(Element("shake_message", v));
            break;
        case Event::GroupWebMessage:
            head(v, group->info.gid, 45);
            v["group_code"] = Number(group->info.code);
            v["group_type"] = 1;
            v["ver"] = 1;
            v["send_uin"] = Number(event.uin.empty() ? "0" : event.uin);
            v["xml"] = event.text;
            text = DumpAscii(Element("group_web_message", v));
            break;
        case Event::JoinRequest:
            head(v, group->info.gid, 35);
            v["type"] = "group_request_join";
            v["gcode"] = Number(group->info.code);
            v["t_gcode"] = Number(group->info.number);
            v["request_uin"] = Number(event.uin);
            // The service left the requester's number empty; a client asks for it by uin.
            v["t_request_uin"] = world.joinNoticeNumbers ? Number(memberAccount) : Json("");
            v["msg"] = event.text;
            world.joins.push_back(PendingJoin{group->info.gid, event.uin, event.text});
            text = DumpAscii(Element("sys_g_msg", v));
            break;
        case Event::MemberJoined:
            head(v, group->info.gid, 33);
            v["type"] = "group_join";
            v["gcode"] = Number(group->info.code);
            v["t_gcode"] = Number(group->info.number);
            v["op_type"] = event.op;
            v["new_member"] = Number(event.uin);
            v["t_new_member"] = world.joinNoticeNumbers ? Number(memberAccount) : Json("");
            v["admin_uin"] = Number(ownUin);
            v["admin_nick"] = "创建者";
            // The new member enters with only its uin; its account and nick stay empty.
            world.AddMember(group->info.gid, Person{event.uin, "", ""});
            text = DumpAscii(Element("sys_g_msg", v));
            break;
        case Event::MemberLeft:
            head(v, group->info.gid, 34);
            v["type"] = "group_leave";
            v["gcode"] = Number(group->info.code);
            v["t_gcode"] = Number(group->info.number);
            v["op_type"] = 2;
            v["old_member"] = Number(event.uin);
            v["t_old_member"] = Number(memberAccount);  // last: clients cut it up to the closing brace
            world.RemoveMember(group->info.gid, event.uin);
            text = DumpAscii(Element("sys_g_msg", v));
            break;
        case Event::MemberRemoved: {
            head(v, group->info.gid, 34);
            v["type"] = "group_leave";
            v["gcode"] = Number(group->info.code);
            v["t_gcode"] = Number(group->info.number);
            v["op_type"] = 3;
            v["old_member"] = Number(event.uin);
            v["t_old_member"] = Number(memberAccount);
            // Without an adminUin, the robot's own uin is named as the remover.
            std::string admin = event.adminUin.empty() ? ownUin : event.adminUin;
            const Person* adminPerson = world.User(admin);
            v["admin_uin"] = Number(admin);
            v["t_admin_uin"] = Number(adminPerson ? adminPerson->account : "");
            v["admin_nick"] = "管理员";
            world.RemoveMember(group->info.gid, event.uin);
            text = DumpAscii(Element("sys_g_msg", v));
            break;
        }
        case Event::AdminSet:
        case Event::AdminUnset: {
            bool set = event.kind == Event::AdminSet;
            head(v, group->info.gid, 44);
            v["type"] = "group_admin_op";
            v["gcode"] = Number(group->info.code);
            v["t_gcode"] = Number(group->info.number);
            v["op_type"] = set ? 1 : 0;
            v["uin"] = Number(event.uin);
            v["t_uin"] = Number(memberAccount);
            v["uin_flag"] = set ? 1 : 0;
            if (set) {
                group->admins.insert(event.uin);
            } else {
                group->admins.erase(event.uin);
            }
            text = DumpAscii(Element("sys_g_msg", v));
            break;
        }
        case Event::Kick:
            v["way"] = "poll";
            v["show_reason"] = 1;
            v["reason"] = event.text.empty()
                              ? "您的账号在另一地点登录，您已被迫下线。如有疑问，请登录 safe.qq.com 了解更多。"
                              : event.text;
            text = DumpAscii(Element("kick_message", v));
            break;
        case Event::Raw:
            text = event.text;
            break;
    }
    // kKinds is indexed by event.kind, so its order must match the Event kind enumerators one for
    // one.
    static const char* const kKinds[] = {
        "message",      "group_message", "sess_message", "shake_message",  "group_web_message",
        "join_request", "member_joined", "member_left",  "member_removed", "admin_set",
        "admin_unset",  "kick_message",  "raw"};
    NoteChat(ChatLine{0, false, kKinds[event.kind], event.uin, event.gid, event.text, event.content, 0});
    // Events for an account without an active session are kept in waiting instead of being
    // dropped.
    if (account->session.active) {
        account->session.events.push_back(std::move(text));
    } else {
        account->waiting.push_back(std::move(text));
    }
    // Wakes every waiter on changed, including the demo loop.
    changed.notify_all();
    return true;
}

}  // namespace lanxi::sim
