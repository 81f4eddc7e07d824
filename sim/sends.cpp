// Sends and the signatures they need: friend, group and temporary-chat messages.

#include <algorithm>

#include "sim/answers.h"

namespace lanxi::sim {

namespace {

// Starts from the Font defaults and overrides only the fields present. The name is taken only if
// it is a string, and the size and colour are taken through TextOf whatever their JSON type.
Font FontOf(const Json& fontJson) {
    Font font;
    if (!fontJson.is_object()) return font;
    if (fontJson.contains("name") && fontJson["name"].is_string()) font.name = fontJson["name"].get<std::string>();
    if (fontJson.contains("size")) font.size = TextOf(fontJson["size"]);
    if (fontJson.contains("color")) font.color = TextOf(fontJson["color"]);
    // The style must be an array of exactly three entries. Each non-integer entry becomes -1, so
    // [1, "x", 0] gives bold 1, italic -1 and underline 0.
    if (fontJson.contains("style") && fontJson["style"].is_array() && fontJson["style"].size() == 3) {
        auto flag = [](const Json& v) { return v.is_number_integer() ? v.get<int>() : -1; };
        font.bold = flag(fontJson["style"][0]);
        font.italic = flag(fontJson["style"][1]);
        font.underline = flag(fontJson["style"][2]);
    }
    return font;
}

// Decodes the content string: text pieces, faces, custom faces and the font element.
bool DecodeContent(const std::string& content, SentMessage& sent) {
    // Anything but a JSON array is refused. The items are read in order, and pieces and text grow
    // together.
    Json array = Json::parse(content, nullptr, false);
    if (!array.is_array()) return false;
    for (const Json& item : array) {
        if (item.is_string()) {
            sent.pieces.push_back(TextPiece(item.get<std::string>()));
            sent.text += item.get<std::string>();
        } else if (item.is_array() && !item.empty() && item[0] == "font" && item.size() >= 2) {
            sent.font = FontOf(item[1]);
        } else if (item.is_array() && item.size() == 2 && item[0] == "face" && item[1].is_number_integer()) {
            sent.pieces.push_back(FacePiece(item[1].get<int>()));
            sent.text += "[face " + std::to_string(item[1].get<int>()) + "]";
        } else if (item.is_array() && item.size() >= 2 && item[0] == "cface" && item.back().is_string()) {
            std::string name = item.back().get<std::string>();
            sent.pieces.push_back(Piece{Piece::CustomFace, name, 0});
            sent.text += "[cface " + name + "]";
        } else {
            // Anything else, including a face with a non-integer number, is kept as its JSON text
            // and adds nothing to the joined text.
            sent.pieces.push_back(Piece{Piece::Other, DumpUtf8(item), 0});
        }
    }
    return true;
}

// The fields every send carries in its form, before anything in it is checked.
SentMessage SendForm(const std::map<std::string, std::string>& form, const std::string& endpoint) {
    SentMessage sent;
    sent.endpoint = endpoint;
    sent.r = Param(form, "r");
    sent.clientid = Param(form, "clientid");
    sent.psessionid = Param(form, "psessionid");
    return sent;
}

}  // namespace

// Reads a send the same way Send does, but without a session or any checks. The msg_id and
// recipient are copied as sent, and content that is not a string leaves the pieces empty.
SentMessage ReadSend(const httplib::Request& req, const std::string& endpoint) {
    auto form = FormOf(req);
    Json r = RJson(form);
    SentMessage sent = SendForm(form, endpoint);
    if (r.is_object() && r.contains("content") && r["content"].is_string())
        DecodeContent(r["content"].get<std::string>(), sent);
    sent.msgId = RField(r, "msg_id");
    sent.to = endpoint == "send_qun_msg2" ? RField(r, "group_uin") : RField(r, "to");
    return sent;
}

// Checks run in this order: session, content, ids, recipient, pictures, then signatures. The first
// failure answers with its retcode. Every outcome, accepted or not, goes through finish, which
// stores the send in world.sends and the chat log.
Answer Server::Impl::Send(const httplib::Request& req, const std::string& endpoint) {
    auto form = FormOf(req);
    Json r = RJson(form);
    SentMessage sent = SendForm(form, endpoint);
    // The lock is taken after the form is parsed and held to the end, so each finish call appends
    // under it.
    std::lock_guard guard(lock);
    auto finish = [&](Answer answer, int retcode) {
        sent.retcode = retcode;
        world.sends.push_back(sent);
        NoteChat(ChatLine{0, true, endpoint, sent.account, sent.to, sent.text, sent.pieces, retcode});
        return answer;
    };
    SessionCheck check = CheckSession(world, req, form, r);
    // A refused session is recorded with an empty account and the retcode CheckSession chose.
    if (!check.account) return finish(ChannelError(check.retcode), check.retcode);
    AccountState& account = *check.account;
    sent.account = account.info.account;
    // A missing r, a missing or non-string content, or content that is not a JSON array all answer
    // 100006.
    if (r.is_null() || !r.contains("content") || !r["content"].is_string() || !DecodeContent(r["content"].get<std::string>(), sent)) {
        return finish(ChannelError(100006), 100006);
    }
    sent.msgId = RField(r, "msg_id");
    sent.to = endpoint == "send_qun_msg2" ? RField(r, "group_uin") : RField(r, "to");
    sent.groupCode = RField(r, "group_code");
    sent.groupSig = RField(r, "group_sig");
    sent.key = RField(r, "key");
    sent.sig = RField(r, "sig");
    sent.serviceType = RField(r, "service_type");
    // Both ids must be all digits. For example, a "to" of "abc" or an empty msg_id gives 100006.
    if (!IsDigits(sent.msgId) || !IsDigits(sent.to)) return finish(ChannelError(100006), 100006);

    bool known = false;
    std::string label;
    // A buddy send needs one of the account's friend uins, and a group send one of its group gids.
    // A temporary chat needs any user world.User finds. Anything else answers 100001.
    if (endpoint == "send_buddy_msg2") {
        known = std::find(account.friendUins.begin(), account.friendUins.end(), sent.to) != account.friendUins.end();
        // The label feeds only the echo line. If the lookup fails the label stays empty, though
        // the send may still go through.
        if (const Person* p = world.User(sent.to)) label = "to friend " + p->nick + " (" + p->account + ")";
    } else if (endpoint == "send_qun_msg2") {
        known = std::find(account.groupGids.begin(), account.groupGids.end(), sent.to) != account.groupGids.end();
        if (GroupState* g = world.Group(sent.to)) label = "to group " + g->info.name + " (" + g->info.number + ")";
    } else {
        known = world.User(sent.to) != nullptr;
        if (const Person* p = world.User(sent.to)) label = "to " + p->nick + " (" + p->account + ", temporary chat)";
    }
    if (!known) return finish(ChannelError(100001), 100001);
    // What the real service checked before it delivered: the signatures it handed out and
    // the pictures it holds.
    bool picture = false;
    for (const Piece& p : sent.pieces) {
        if (p.kind != Piece::CustomFace) continue;
        picture = true;
        // Every custom face must be a picture the account holds; the first one missing fails the
        // send.
        if (!HasPicture(account, p.text)) return finish(ChannelError(100006), 100006);
    }
    // Group pictures also need the key and sig from this account's most recent get_gface_sig2
    // call. Before any such call the key is empty, so the send fails.
    if (endpoint == "send_qun_msg2" && picture &&
        (account.gfaceKey.empty() || sent.key != account.gfaceKey || sent.sig != account.gfaceSig)) {
        return finish(ChannelError(100006), 100006);
    }
    if (endpoint == "send_sess_msg2") {
        auto sig = account.c2cSigs.find(sent.to);
        // A temporary chat needs a group_sig equal to the last signature issued for that recipient
        // by get_c2cmsg_sig2.
        if (sig == account.c2cSigs.end() || sig->second != sent.groupSig) return finish(ChannelError(100006), 100006);
    }
    Echo("robot says " + label + ": " + sent.text);
    // Only an accepted group message is relayed, and the relay happens before finish records it.
    if (endpoint == "send_qun_msg2") RelayToGroup(account, sent);
    return finish(ChannelOk(), 0);
}

// Every other account in the group reads the message in its poll, as the group's members
// did. Only open sessions get it, and a session that stopped polling no more than
// kRelayBacklog of them: two accounts answering each other cannot fill the stand-in.
void Server::Impl::RelayToGroup(const AccountState& from, const SentMessage& sent) {
    constexpr std::size_t kRelayBacklog = 200;
    Event event;
    event.kind = Event::GroupMessage;
    event.gid = sent.to;
    event.uin = from.info.uin;
    event.content = sent.pieces;
    event.font = sent.font;
    for (auto& [number, other] : world.accounts) {
        // Skips the sender, closed sessions and queues already holding 200 events. Those accounts
        // simply miss this message.
        if (&other == &from || !other.session.active || other.session.events.size() >= kRelayBacklog) continue;
        if (std::find(other.groupGids.begin(), other.groupGids.end(), sent.to) == other.groupGids.end()) continue;
        (void)InjectLocked(number, event, nullptr);
    }
}

// Issues a new random hex signature for to_uin and stores it per recipient on the account,
// replacing any earlier one, so Send can compare against it.
Answer Server::Impl::C2cSig(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::lock_guard guard(lock);
    // An empty form and a null r are passed in, so the session is checked from the request alone.
    SessionCheck check = CheckSession(world, req, {}, Json());
    if (!check.account) return ChannelError(check.retcode);
    std::string to = Param(query, "to_uin");
    // An unknown recipient answers 100001 and leaves the stored signatures as they were.
    if (!world.User(to)) return ChannelError(100001);
    std::string sig = RandomHex(96);
    check.account->c2cSigs[to] = sig;
    Json result;
    result["type"] = 0;
    result["value"] = sig;
    result["flags"] = Json{{"text", 1}, {"pic", 1}, {"file", 1}, {"audio", 1}, {"video", 1}};
    Json j;
    j["retcode"] = 0;
    j["result"] = result;
    return Channel(j);
}

Answer Server::Impl::GfaceSig(const httplib::Request& req) {
    std::lock_guard guard(lock);
    SessionCheck check = CheckSession(world, req, {}, Json());
    if (!check.account) return ChannelError(check.retcode);
    // Each call replaces both the key and the sig, so a group picture send must carry the pair
    // from the latest call.
    check.account->gfaceKey = RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 16);
    check.account->gfaceSig = RandomHex(112);
    Json result;
    result["reply"] = 0;
    result["gface_key"] = check.account->gfaceKey;
    result["gface_sig"] = check.account->gfaceSig;
    Json j;
    j["retcode"] = 0;
    j["result"] = result;
    return Channel(j);
}

}  // namespace lanxi::sim
