/*
 * Turns routed service events into FeedEvents for subscribers. Message bodies are JSON-like
 * sequences of strings and bracketed items in GBK; a small scanner splits them into text, face and
 * picture pieces, stepping over GBK characters whole so their second bytes are never read as
 * quotes or backslashes. Group system notices become join, leave and join-request events, and send
 * reports become SendOutcome events. EventFeed keeps its subscribers in a list that is replaced,
 * never changed in place, so Publish calls them without holding the list lock, while a second lock
 * lets Unsubscribe wait for a running Publish.
 */
#include "app/event_feed.h"

#include <cstdlib>
#include <ctime>

#include "foundation/charsets.h"
#include "foundation/text.h"

namespace lanxi {

namespace {

// Any byte from 0x81 to 0xFE is treated as the first byte of a two-byte GBK character.
bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Reads the JSON string whose opening quote is at `at`; returns the position after its
// closing quote (or the end). A GBK character's second byte may be a backslash or a quote
// byte: characters are stepped over whole.
std::size_t ReadString(std::string_view text, std::size_t at, std::string& out) {
    // An unterminated string reads to the end of the text and returns its size; a lead byte in the
    // last position is copied as a plain byte.
    std::size_t i = at + 1;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsGbkLead(c) && i + 1 < text.size()) {
            out.append(text.substr(i, 2));
            i += 2;
        } else if (c == '"') {
            return i + 1;
        } else if (c == '\\' && i + 1 < text.size()) {
            char e = text[i + 1];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                out += e;
                break;  // \" \\ \/ and anything else: the character itself
            }
            i += 2;
        } else {
            out += static_cast<char>(c);
            ++i;
        }
    }
    return i;
}

// The end (one past the closing bracket) of the array that opens at `at`.
std::size_t ArrayEnd(std::string_view text, std::size_t at) {
    // Strings are skipped whole, so brackets inside them do not change the depth; an unbalanced
    // array ends at the end of the text.
    int depth = 0;
    std::size_t i = at;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            std::string ignored;
            i = ReadString(text, i, ignored);
            continue;
        }
        if (c == '[') ++depth;
        if (c == ']' && --depth == 0) return i + 1;
        ++i;
    }
    return i;
}

}  // namespace

std::vector<MessagePiece> ReadMessagePieces(std::string_view message, bool friendForm) {
    std::string owned;
    if (friendForm) {
        // A friend message is read as if it began with an opening quote, so its leading text up to
        // the first unescaped quote becomes the first string.
        owned.assign(1, '"');
        owned.append(message);
        message = owned;
    }
    std::vector<MessagePiece> pieces;
    // Consecutive texts are merged into one piece, so a string split around an ignored item stays
    // one Text piece.
    auto addText = [&](std::string text) {
        if (text.empty()) return;
        if (!pieces.empty() && pieces.back().kind == MessagePiece::Text) pieces.back().text += text;
        else pieces.push_back({MessagePiece::Text, std::move(text), 0});
    };
    std::size_t i = 0;
    while (i < message.size()) {
        char c = message[i];
        if (c == '"') {
            std::string text;
            i = ReadString(message, i, text);
            addText(std::move(text));
        } else if (c == '[') {
            std::size_t end = ArrayEnd(message, i);
            std::string item(message.substr(i, end - i));
            i = end;
            if (item.rfind("[\"face\",", 0) == 0) {
                // The number is read right after the 8 characters of ["face", so ["face",14] gives
                // face 14.
                pieces.push_back({MessagePiece::Face, {}, std::atoi(item.c_str() + 8)});
            } else if (item.rfind("[\"cface\",", 0) == 0 || item.rfind("[\"offpic\",", 0) == 0) {
                // The picture's name is its "name" field, else its "file_path" field, else the
                // last quoted string of the item.
                std::string name = JsonTextField(item, "name");
                if (name.empty()) name = JsonTextField(item, "file_path");
                if (name.empty()) {
                    // The group form: ["cface","group","NAME"] and the like; the last string.
                    std::size_t close = item.rfind('"');
                    std::size_t open = close == std::string::npos ? close : item.rfind('"', close - 1);
                    if (open != std::string::npos) name = item.substr(open + 1, close - open - 1);
                }
                pieces.push_back({MessagePiece::Picture, std::move(name), 0});
            }
        } else {
            // Commas, spaces and any other bytes between items are stepped over; arrays of other
            // kinds are dropped.
            ++i;
        }
    }
    // The service ends most messages with a lone space piece.
    if (!pieces.empty() && pieces.back().kind == MessagePiece::Text && pieces.back().text == " ") pieces.pop_back();
    else if (!pieces.empty() && pieces.back().kind == MessagePiece::Text && pieces.back().text.size() > 1 &&
             pieces.back().text.back() == ' ')
        pieces.back().text.pop_back();
    // Only one trailing space is removed: "ok  " becomes "ok ".
    return pieces;
}

// Faces are written as [bq and their number, pictures as [picture]: text "hi", face 14 and a
// picture give "hi[bq14][picture]".
std::string PiecesText(const std::vector<MessagePiece>& pieces) {
    std::string text;
    for (const MessagePiece& piece : pieces) {
        switch (piece.kind) {
        case MessagePiece::Text:
            text += piece.text;
            break;
        case MessagePiece::Face:
            text += "[bq" + std::to_string(piece.face) + "]";
            break;
        case MessagePiece::Picture:
            text += "[picture]";
            break;
        }
    }
    return text;
}

namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

bool FeedEventOf(const RoutedEvent& routed, const NumberLookup& numberOf, FeedEvent& event) {
    // The event is reset first, so a false result leaves no fields from an earlier event.
    event = {};
    event.time = Now();
    event.account = routed.account;
    event.groupNumber = routed.groupNumber;
    event.uin = routed.fromUin;
    event.groupCode = routed.groupCode;
    event.chatId = routed.chatId;
    // Messages and shakes return at once; only group system notices go on below, and web group
    // messages give no event.
    switch (routed.kind) {
    case EventKind::Message:
        event.kind = FeedEvent::Kind::FriendMessage;
        event.pieces = ReadMessagePieces(routed.message, true);
        return true;
    case EventKind::TempMessage:
        event.kind = FeedEvent::Kind::TempMessage;
        event.pieces = ReadMessagePieces(routed.message, false);
        return true;
    case EventKind::GroupMessage:
        event.kind = FeedEvent::Kind::GroupMessage;
        event.pieces = ReadMessagePieces(routed.message, false);
        return true;
    case EventKind::Shake:
        event.kind = FeedEvent::Kind::Shake;
        return true;
    case EventKind::GroupSystem:
        break;
    case EventKind::GroupWebMessage:
        return false;
    }
    // A system notice needs its JSON element, the sender and the group number, else no event is
    // made.
    if (!routed.element || routed.fromUin.empty() || routed.groupNumber.empty()) return false;
    const std::string& element = *routed.element;
    const std::string type = JsonNumberField(element, "msg_type");
    const std::string op = JsonNumberField(element, "op_type");
    std::string number, uin;
    // Type 33 is a member joining and 34 a member leaving; op 2 and 3 choose approve or invite,
    // and leave or kick. Other op values give no event.
    if (type == "33" && (op == "2" || op == "3")) {
        event.kind = FeedEvent::Kind::MemberJoined;
        event.detail = op == "2" ? "approve" : "invite";
        number = JsonNumberField(element, "t_new_member");
        uin = JsonNumberField(element, "new_member");
    } else if (type == "34" && (op == "2" || op == "3")) {
        event.kind = FeedEvent::Kind::MemberLeft;
        event.detail = op == "2" ? "leave" : "kick";
        // A member who left on their own is the last field of the notice.
        number = op == "2" ? TextBetween(element, "\"t_old_member\":", "}") : JsonNumberField(element, "t_old_member");
        uin = JsonNumberField(element, "old_member");
    } else if (type == "35") {
        event.kind = FeedEvent::Kind::JoinRequest;
        number = JsonNumberField(element, "t_request_uin");
        uin = JsonNumberField(element, "request_uin");
        event.detail = DecodeUnicodeEscapes(JsonTextField(element, "msg"));
        if (uin.empty()) return false;
        // The flag joins the sender and the requester with a colon: "123" and "456" give
        // "123:456".
        event.flag = routed.fromUin + ":" + uin;
    } else {
        return false;
    }
    // The service writes the number as "" in its notices; only digits are a number.
    if (!IsDecimalDigits(number) && !uin.empty() && numberOf) number = numberOf(uin);
    // The routed account is replaced here by the member's number, or emptied when no number of
    // digits could be found.
    event.account = IsDecimalDigits(number) ? number : std::string();
    return true;
}

// A send outcome carries no account or pieces, only the report's fields and the time it was turned
// into an event.
FeedEvent FeedEventOf(const SendReport& report) {
    FeedEvent event;
    event.kind = FeedEvent::Kind::SendOutcome;
    event.time = Now();
    event.sendKind = report.kind;
    event.outcome = report.outcome;
    event.retcode = report.retcode;
    event.source = report.source;
    event.target = report.target;
    return event;
}

std::uint64_t EventFeed::Subscribe(Subscriber subscriber) {
    std::lock_guard lock(m_mutex);
    // A new list is built and swapped in, so a Publish still walking the old one is not disturbed.
    auto list = std::make_shared<List>(*m_list);
    std::uint64_t id = m_nextId++;
    list->push_back({id, std::move(subscriber)});
    m_list = std::move(list);
    return id;
}

void EventFeed::Unsubscribe(std::uint64_t id) {
    {
        std::lock_guard lock(m_mutex);
        // An id that is not subscribed leaves an equal list in place.
        auto list = std::make_shared<List>();
        for (const Entry& entry : *m_list)
            if (entry.id != id) list->push_back(entry);
        m_list = std::move(list);
    }
    // A Publish that took the old list may still be calling it: wait for it to end.
    std::lock_guard wait(m_callMutex);
}

bool EventFeed::HasSubscribers() const {
    std::lock_guard lock(m_mutex);
    return !m_list->empty();
}

// Publishes are serialised by the call lock, and subscribers are called in the order they
// subscribed.
void EventFeed::Publish(const FeedEvent& event) const {
    // The call lock first: an Unsubscribe that returned has swapped the list before this.
    std::lock_guard calling(m_callMutex);
    std::shared_ptr<const List> list;
    {
        std::lock_guard lock(m_mutex);
        list = m_list;
    }
    for (const Entry& entry : *list) entry.subscriber(event);
}

}  // namespace lanxi
