#pragma once
// The stand-in's state: users, accounts with their sessions, groups, records. Guarded by
// Server::Impl's one lock; nothing here locks by itself.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/records.h"

namespace lanxi::sim {

struct ChannelSession {
    bool active = false;
    std::string clientid, psessionid, vfwebqq, status;
    std::deque<std::string> events;  // serialized poll elements, oldest first
};

struct AccountState {
    AccountInfo info;  // friends and groups are kept in the world's tables below
    std::vector<std::string> friendUins, groupGids;
    int forcedCode = 0;
    std::string verifyCode;                   // from the last /check without captcha
    std::string checkToken;                   // from the last /check with captcha
    std::string captchaCode, verifySession;   // from the last /getimage
    std::string ptwebqq, skey;                // from the last successful /login
    ChannelSession session;
    std::deque<std::string> waiting;          // events queued while no session was open
    int logins = 0;
    std::vector<Picture> pictures;
    std::map<std::string, std::string> c2cSigs;  // to_uin -> group_sig
    std::string gfaceKey, gfaceSig;
};

struct GroupState {
    GroupInfo info;  // members unused: memberUins holds them
    std::string owner;  // the account whose group list shows it
    std::vector<std::string> memberUins;
    std::set<std::string> admins;
};

struct PendingJoin {
    std::string gid, uin, msg;
};

struct World {
    std::map<std::string, Person> users;  // by uin
    std::map<std::string, AccountState> accounts;
    std::map<std::string, GroupState> groups;  // by gid
    std::vector<PendingJoin> joins;
    std::map<std::string, std::string> replaced;  // psessionid -> account, for sessions replaced or kicked
    std::string latestVersion;
    int pollHoldMs = 30000;
    bool joinNoticeNumbers = false;
    std::uint64_t nextMsgId = 5000;

    std::vector<SentMessage> sends;
    std::vector<FaultedSend> faultedSends;
    std::vector<JoinAnswer> joinAnswers;
    std::vector<Removal> removals;
    std::vector<RequestRecord> requests;

    const Person* User(const std::string& uin) const;
    const Person* UserByAccount(const std::string& account) const;
    AccountState* Account(const std::string& account);
    AccountState* AccountBySession(const std::string& psessionid);
    AccountState* AccountByVfwebqq(const std::string& vfwebqq);
    AccountState* AccountByPtwebqq(const std::string& ptwebqq);
    AccountState* AccountBySkey(const std::string& skey);
    GroupState* Group(const std::string& gid);
    GroupState* GroupByCode(const std::string& code);
    GroupState* GroupByNumber(const std::string& number);
    void Load(const Seed& seed);
    void AddAccount(const AccountInfo& info);
    void AddUser(const Person& person);
    bool AddFriend(const std::string& account, const Person& person);
    bool AddGroup(const std::string& account, const GroupInfo& group);
    bool AddMember(const std::string& gid, const Person& person);
    bool RemoveMember(const std::string& gid, const std::string& uin);
};

}  // namespace lanxi::sim
