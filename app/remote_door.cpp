/*
 * Lets a remote front end act through the running robot; RemoteDoor subscribes to the robot's
 * event feed when built and unsubscribes when destroyed. Watch runs on the robot's threads and
 * remembers from incoming traffic which account a friend uin belongs to, which temporary chat an
 * account writes from and which number a group code has. It also records the outcome of sends the
 * door waits on. Lookups and sends combine those maps with the robot's contact lists and blocking
 * lookups, and Queue tags each send's source with an id so Watch can match its outcome. One mutex
 * guards the maps, the pending sends, the cached nick and the next id.
 */
#include "app/remote_door.h"

#include <algorithm>
#include <chrono>

#include "app/robot_app.h"
#include "app/update_notice.h"
#include "contacts/contacts.h"
#include "contacts/lookup.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/thread.h"

namespace lanxi {

namespace {

// The door's memory of numbers and chats stays bounded whoever writes to the robot: past
// this many entries a map starts again (the lists and the next messages fill it anew).
constexpr std::size_t kRemembered = 20000;

template <typename Map>
void Remember(Map& map, const std::string& key, typename Map::mapped_type value) {
    // Only a new key on a full map clears it. With 20000 entries, a new key leaves the map holding
    // just that one, while an existing key is overwritten in place.
    if (map.size() >= kRemembered && !map.count(key)) map.clear();
    map[key] = std::move(value);
}

// The source a send is queued with: the caller's, and the door's id, so its outcome is found.
std::string SourceOf(const std::string& source, std::int64_t id) { return source + " #" + std::to_string(id); }

// Takes the digits after the last " #", so a caller's source that itself contains " #" still
// parses. Example: "keyword hi #42" gives 42, while "x #" and "x #4a" give false. The bound check
// stops before id * 10 + 9 could pass INT64_MAX.
bool IdOfSource(const std::string& source, std::int64_t& id) {
    auto hash = source.rfind(" #");
    if (hash == std::string::npos) return false;
    id = 0;
    for (std::size_t i = hash + 2; i < source.size(); ++i) {
        if (source[i] < '0' || source[i] > '9' || id > (INT64_MAX - 9) / 10) return false;
        id = id * 10 + (source[i] - '0');
    }
    return hash + 2 < source.size();
}

}  // namespace

RemoteDoor::RemoteDoor(RobotApp& app) : m_app(app) {
    // The lambda captures this. The destructor's Unsubscribe waits for any call under way, so
    // Watch never runs on a destroyed door.
    m_subscription = m_app.Feed().Subscribe([this](const FeedEvent& event) { Watch(event); });
}

RemoteDoor::~RemoteDoor() { m_app.Feed().Unsubscribe(m_subscription); }

// On the robot's threads: only remembers and wakes.
void RemoteDoor::Watch(const FeedEvent& event) {
    std::lock_guard lock(m_mutex);
    switch (event.kind) {
    case FeedEvent::Kind::FriendMessage:
        // A friend message is remembered only when it carries both the account and the uin.
        if (!event.account.empty() && !event.uin.empty()) Remember(m_accountOfUin, event.uin, event.account);
        break;
    case FeedEvent::Kind::TempMessage:
        if (!event.account.empty()) Remember(m_tempChats, event.account, TempChat{event.uin, event.chatId});
        break;
    case FeedEvent::Kind::GroupMessage:
        if (!event.groupCode.empty()) Remember(m_groupOfCode, event.groupCode, event.groupNumber);
        break;
    case FeedEvent::Kind::SendOutcome: {
        std::int64_t id = 0;
        // Sources without a door id, and ids that no waiting Queue registered, are ignored.
        if (!IdOfSource(event.source, id)) break;
        auto it = m_pending.find(id);
        if (it == m_pending.end()) break;
        it->second = {true, event.outcome, event.retcode};
        // Every waiting Queue wakes; each checks its own entry's done flag and waits on if it is
        // still false.
        m_outcomes.notify_all();
        break;
    }
    default:
        break;
    }
}

std::string RemoteDoor::OwnAccount() { return m_app.Session().Copy().Account; }

std::string RemoteDoor::OwnNick() {
    RefuseUiThread("RemoteDoor::OwnNick");
    {
        std::lock_guard lock(m_mutex);
        // Only a non-empty nick is cached, so a failed lookup is tried again on the next call. The
        // lock is released while the blocking lookup runs, and two callers at once may both look
        // the nick up.
        if (m_ownNick) return *m_ownNick;
    }
    std::string nick = LoadOwnNick(m_app.Session(), m_app.Ends());
    std::lock_guard lock(m_mutex);
    if (!nick.empty()) m_ownNick = nick;
    return nick;
}

bool RemoteDoor::Online() {
    const WebSession& session = m_app.Session();
    return session.loggedIn.load() && !session.offline.load();
}

std::vector<DoorFriend> RemoteDoor::Friends() {
    RefuseUiThread("RemoteDoor::Friends");
    std::vector<DoorFriend> friends;
    for (const FriendRow& row : m_app.ContactLists().FriendRows()) {
        std::string account;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_accountOfUin.find(row.uin);
            if (it != m_accountOfUin.end()) account = it->second;
        }
        // A friend whose account is neither remembered nor found by the blocking lookup is left
        // out of the list. The mutex is not held during that lookup, so Watch is not held up by
        // it.
        if (account.empty()) {
            account = AccountOf(m_app.Session(), m_app.Ends(), row.uin, LookupMode::Friend);
            if (account.empty()) continue;
            std::lock_guard lock(m_mutex);
            Remember(m_accountOfUin, row.uin, account);
        }
        friends.push_back({account, row.nick});
    }
    return friends;
}

std::vector<DoorGroup> RemoteDoor::Groups() {
    RefuseUiThread("RemoteDoor::Groups");
    std::vector<DoorGroup> groups;
    for (const GroupRow& row : m_app.ContactLists().GroupRows()) {
        std::string number;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_groupOfCode.find(row.code);
            if (it != m_groupOfCode.end()) number = it->second;
        }
        if (number.empty()) {
            number = AccountOf(m_app.Session(), m_app.Ends(), row.code, LookupMode::Group);
            if (number.empty()) continue;
            std::lock_guard lock(m_mutex);
            Remember(m_groupOfCode, row.code, number);
        }
        groups.push_back({number, row.name});
    }
    return groups;
}

// Runs the whole of Groups, including its blocking lookups, and then compares numbers.
std::optional<DoorGroup> RemoteDoor::Group(const std::string& number) {
    for (DoorGroup& group : Groups())
        if (group.number == number) return group;
    return std::nullopt;
}

std::string RemoteDoor::FriendUin(const std::string& account) {
    auto find = [&]() -> std::string {
        std::lock_guard lock(m_mutex);
        for (const FriendRow& row : m_app.ContactLists().FriendRows()) {
            auto it = m_accountOfUin.find(row.uin);
            if (it != m_accountOfUin.end() && it->second == account) return row.uin;
        }
        return {};
    };
    // The first pass uses only what is remembered. If it finds nothing, Friends looks up the
    // unknown accounts and the search is repeated. An account that is not a friend gives an empty
    // uin.
    std::string uin = find();
    if (!uin.empty()) return uin;
    (void)Friends();  // looks up the numbers not known yet
    return find();
}

std::optional<std::string> RemoteDoor::Nick(const std::string& account) {
    RefuseUiThread("RemoteDoor::Nick");
    for (const DoorFriend& f : Friends())
        if (f.account == account) return f.nick;
    // When the account is not a friend, a uin remembered from its friend messages or its temporary
    // chat is used to ask the service for the nick.
    std::string uin;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [u, a] : m_accountOfUin)
            if (a == account) uin = u;
        auto temp = m_tempChats.find(account);
        if (uin.empty() && temp != m_tempChats.end()) uin = temp->second.uin;
    }
    if (uin.empty()) return std::nullopt;
    return NickOf(m_app.Session(), m_app.Ends(), uin);
}

DoorSend RemoteDoor::Queue(JobKind kind, const std::string& target, const std::string& text, const std::string& extra,
                           const std::string& source, int waitMs) {
    DoorSend result;
    if (text.empty()) {
        result.wording = "消息为空";
        return result;
    }
    // The send workers drop every text while auto reply is off; say so rather than lose it.
    if (!m_app.AutoReplyOn()) {
        result.wording = "未启动自动回复：机器人不发送任何消息";
        return result;
    }
    std::int64_t id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        // The pending entry exists before the job is queued, so Watch still records an outcome
        // that arrives at once.
        if (waitMs > 0) m_pending[id] = {};
    }
    m_app.Queue().Enqueue(kind, target, text, extra, SourceOf(source, id));
    result.messageId = id;
    result.outcome = DoorSend::Queued;
    if (waitMs <= 0) return result;
    std::unique_lock lock(m_mutex);
    // On timeout the result stays Queued with its messageId. The entry is erased either way, so a
    // later outcome for this id finds nothing and is ignored.
    m_outcomes.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_pending[id].done; });
    Pending pending = m_pending[id];
    m_pending.erase(id);
    if (!pending.done) return result;
    switch (pending.outcome) {
    case SendOutcome::Accepted:
        result.outcome = DoorSend::Accepted;
        break;
    case SendOutcome::Refused:
        result.outcome = DoorSend::Refused;
        result.wording = "服务器拒绝了这条消息（retcode " + pending.retcode + "）";
        break;
    case SendOutcome::Failed:
        result.outcome = DoorSend::Failed;
        result.wording = "服务器没有回答";
        break;
    }
    return result;
}

DoorSend RemoteDoor::SendPrivate(const std::string& account, const std::string& text, const std::string& source,
                                 int waitMs) {
    RefuseUiThread("RemoteDoor::SendPrivate");
    std::string uin = FriendUin(account);
    // A friend is written to directly. Otherwise a temporary chat remembered from the account's
    // own messages is used, with its chat id passed as the extra value.
    if (!uin.empty()) return Queue(JobKind::FriendText, uin, text, {}, source, waitMs);
    TempChat chat;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_tempChats.find(account);
        if (it != m_tempChats.end()) chat = it->second;
    }
    if (!chat.uin.empty()) return Queue(JobKind::TempText, chat.uin, text, chat.chatId, source, waitMs);
    DoorSend result;
    result.wording = "不是好友，也没有与之的临时会话：" + account;
    return result;
}

DoorSend RemoteDoor::SendGroup(const std::string& number, const std::string& text, const std::string& source,
                               int waitMs) {
    RefuseUiThread("RemoteDoor::SendGroup");
    (void)Groups();  // fills the numbers of the groups
    std::string gid, code;
    {
        std::lock_guard lock(m_mutex);
        // The target is the group's gid and the extra value its code. A group whose number is not
        // among the remembered codes counts as one the robot is not in.
        for (const GroupRow& row : m_app.ContactLists().GroupRows()) {
            auto it = m_groupOfCode.find(row.code);
            if (it != m_groupOfCode.end() && it->second == number) {
                gid = row.gid;
                code = row.code;
                break;
            }
        }
    }
    if (gid.empty()) {
        DoorSend result;
        result.wording = "不在这个群里：" + number;
        return result;
    }
    return Queue(JobKind::GroupText, gid, text, code, source, waitMs);
}

std::vector<std::string> RemoteDoor::PictureTags() {
    std::vector<std::string> tags;
    for (const PictureRow& row : m_app.Pictures()) tags.push_back(row.Tag);
    return tags;
}

std::optional<std::string> RemoteDoor::UploadPicture(const std::string& path, std::string& why) {
    RefuseUiThread("RemoteDoor::UploadPicture");
    std::string bytes;
    // The file is read first so that an unreadable path is reported, with its reason, before
    // anything is uploaded.
    if (FileResult read = ReadWholeFile(path, bytes); !read.ok) {
        why = "读不了图片文件：" + read.reason;
        return std::nullopt;
    }
    std::vector<PictureRow> before = m_app.Pictures();
    std::vector<PictureRow> after = m_app.UploadPictures({path});
    // The new picture is the row whose service name was not there before.
    for (const PictureRow& row : after) {
        bool known = std::any_of(before.begin(), before.end(), [&](const PictureRow& b) { return b.Name == row.Name; });
        if (!known) return row.Tag;
    }
    // Also reached when the upload's service name was already listed before, since no row is then
    // new.
    why = "图片上传后没有出现在自定义表情里";
    return std::nullopt;
}

bool RemoteDoor::AnswerJoinRequest(const std::string& flag, bool approve, const std::string& reason) {
    return m_app.AnswerJoinRequest(flag, approve, reason);
}

SendCounts RemoteDoor::Counts() { return m_app.SendOutcomes(); }

}  // namespace lanxi
