/*
 * Queries and builds the in-memory world: users keyed by uin, accounts keyed by account number,
 * and groups keyed by gid. Lookups by the main key are map finds, and lookups by any other field
 * scan the whole map and return the first match. Load resets everything, then adds strangers and
 * accounts. AddAccount fans out to AddFriend and AddGroup, and AddGroup fans out to AddMember.
 * Each of these merges its people into users through AddUser. Returned pointers point into
 * std::map nodes, which stay valid across insertions but not across erasure or the next Load.
 */
#include "sim/world.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim/util.h"

namespace lanxi::sim {

const Person* World::User(const std::string& uin) const {
    auto it = users.find(uin);
    return it == users.end() ? nullptr : &it->second;
}

const Person* World::UserByAccount(const std::string& account) const {
    for (const auto& [uin, person] : users) {
        if (person.account == account) return &person;
    }
    return nullptr;
}

AccountState* World::Account(const std::string& account) {
    auto it = accounts.find(account);
    return it == accounts.end() ? nullptr : &it->second;
}

// An empty argument matches nothing, so accounts that were never given a session cannot match. A
// session must also be active to match.
AccountState* World::AccountBySession(const std::string& psessionid) {
    if (psessionid.empty()) return nullptr;
    for (auto& [number, state] : accounts) {
        if (state.session.active && state.session.psessionid == psessionid) return &state;
    }
    return nullptr;
}

AccountState* World::AccountByVfwebqq(const std::string& vfwebqq) {
    if (vfwebqq.empty()) return nullptr;
    for (auto& [number, state] : accounts) {
        if (state.session.active && state.session.vfwebqq == vfwebqq) return &state;
    }
    return nullptr;
}

// Unlike the session lookups, this does not require an active session, only the value saved at the
// last successful login.
AccountState* World::AccountByPtwebqq(const std::string& ptwebqq) {
    if (ptwebqq.empty()) return nullptr;
    for (auto& [number, state] : accounts) {
        if (state.ptwebqq == ptwebqq) return &state;
    }
    return nullptr;
}

AccountState* World::AccountBySkey(const std::string& skey) {
    if (skey.empty()) return nullptr;
    for (auto& [number, state] : accounts) {
        if (state.skey == skey) return &state;
    }
    return nullptr;
}

GroupState* World::Group(const std::string& gid) {
    auto it = groups.find(gid);
    return it == groups.end() ? nullptr : &it->second;
}

GroupState* World::GroupByCode(const std::string& code) {
    for (auto& [gid, group] : groups) {
        if (group.info.code == code) return &group;
    }
    return nullptr;
}

GroupState* World::GroupByNumber(const std::string& number) {
    for (auto& [gid, group] : groups) {
        if (group.info.number == number) return &group;
    }
    return nullptr;
}

// Merges into any existing entry: an empty account never overwrites a known one. The nick is
// replaced when the new one is non-empty or the stored one is empty, so a known nick "A" survives
// a later empty nick.
void World::AddUser(const Person& person) {
    if (person.uin.empty()) return;
    Person& stored = users[person.uin];
    stored.uin = person.uin;
    if (!person.account.empty()) stored.account = person.account;
    if (!person.nick.empty() || stored.nick.empty()) stored.nick = person.nick;
}

void World::AddAccount(const AccountInfo& info) {
    // Creates the account or replaces its info. Earlier friend and group lists, session and
    // pictures are kept.
    AccountState& state = accounts[info.account];
    state.info = info;
    if (state.info.uin.empty()) {
        // A stable uin of its own: uins differ from account numbers in the real service too.
        state.info.uin = std::to_string(1000000000ULL + std::hash<std::string>{}(info.account) % 3000000000ULL);
    }
    AddUser(Person{state.info.uin, info.account, info.nick});
    // Must follow the insertion above, because AddFriend and AddGroup find the account through
    // Account().
    for (const Person& f : info.friends) AddFriend(info.account, f);
    for (const GroupInfo& g : info.groups) AddGroup(info.account, g);
    for (const std::string& file : info.pictureFiles) {
        std::ifstream in(file, std::ios::binary);
        // An unreadable file is skipped silently.
        if (!in) continue;
        std::stringstream bytes;
        bytes << in.rdbuf();
        // With no '.', find_last_of returns npos, npos + 1 wraps to 0, and the whole path becomes
        // the extension.
        std::string ext = file.substr(file.find_last_of('.') + 1);
        std::string data = bytes.str();
        std::string type = ext == "png" ? "image/png" : ext == "gif" ? "image/gif" : ext == "bmp" ? "image/bmp" : "image/jpeg";
        // The picture is named after its content's MD5, so two files with the same bytes get the
        // same name.
        state.pictures.push_back(Picture{Md5HexUpper(data) + "." + ext, type, data});
    }
}

bool World::AddFriend(const std::string& account, const Person& person) {
    AccountState* state = Account(account);
    if (!state || !IsDigits(person.uin)) return false;
    AddUser(person);
    // Keeps each friend once, in the order first added.
    if (std::find(state->friendUins.begin(), state->friendUins.end(), person.uin) == state->friendUins.end()) {
        state->friendUins.push_back(person.uin);
    }
    return true;
}

bool World::AddGroup(const std::string& account, const GroupInfo& group) {
    AccountState* state = Account(account);
    if (!state || !IsDigits(group.gid)) return false;
    // The group must be in the table before AddMember runs, since AddMember looks it up by gid.
    // Its memberUins are not cleared, so members from an earlier add remain.
    GroupState& stored = groups[group.gid];
    stored.info = group;
    stored.info.members.clear();
    // The last account that adds the group becomes its owner.
    stored.owner = account;
    for (const Person& m : group.members) AddMember(group.gid, m);
    if (std::find(state->groupGids.begin(), state->groupGids.end(), group.gid) == state->groupGids.end()) {
        state->groupGids.push_back(group.gid);
    }
    return true;
}

bool World::AddMember(const std::string& gid, const Person& person) {
    GroupState* group = Group(gid);
    if (!group || !IsDigits(person.uin)) return false;
    AddUser(person);
    if (std::find(group->memberUins.begin(), group->memberUins.end(), person.uin) == group->memberUins.end()) {
        group->memberUins.push_back(person.uin);
    }
    return true;
}

bool World::RemoveMember(const std::string& gid, const std::string& uin) {
    GroupState* group = Group(gid);
    if (!group) return false;
    auto it = std::find(group->memberUins.begin(), group->memberUins.end(), uin);
    if (it == group->memberUins.end()) return false;
    group->memberUins.erase(it);
    // Removing a member also drops their admin status.
    group->admins.erase(uin);
    return true;
}

// Assigning a fresh World clears every record list and resets nextMsgId to 5000, as well as the
// tables.
void World::Load(const Seed& seed) {
    *this = World{};
    latestVersion = seed.latestVersion;
    pollHoldMs = seed.pollHoldMs;
    joinNoticeNumbers = seed.joinNoticeNumbers;
    // Strangers go in first, so an account's own entry can then fill in or replace their account
    // and nick.
    for (const Person& s : seed.strangers) AddUser(s);
    for (const AccountInfo& a : seed.accounts) AddAccount(a);
}

}  // namespace lanxi::sim
