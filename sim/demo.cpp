// The demo: a friend, a group member and a newcomer talk to the signed-in robot on a timer.

#include <algorithm>
#include <chrono>

#include "sim/defaults.h"
#include "sim/server_impl.h"

namespace lanxi::sim {

// Drives scripted traffic toward whichever account has an active session, one event per tick of
// intervalMs, until stopping is set. Each tick re-reads the world: it takes the first active
// account, that account's first friend and first group, a group member other than the robot, and a
// join requester. The step counter cycles through five events and hands each one to InjectLocked,
// printing a line only when injection succeeds. The lock is held for the whole loop and is
// released only while wait_for sleeps.
void Server::Impl::RunDemo(int intervalMs) {
    std::size_t step = 0;
    std::unique_lock guard(lock);
    // wait_for returns true once stopping is set, which ends the loop; a timeout returns false and
    // runs one more tick.
    while (!changed.wait_for(guard, std::chrono::milliseconds(intervalMs), [this] { return stopping; })) {
        AccountState* robot = nullptr;
        for (auto& [number, a] : world.accounts) {
            if (a.session.active) {
                robot = &a;
                break;
            }
        }
        // The tick is skipped before step advances, so the cycle resumes where it left off once a
        // robot with a friend signs in.
        if (!robot || robot->friendUins.empty()) continue;
        std::string friendUin = robot->friendUins.front();
        GroupState* group = robot->groupGids.empty() ? nullptr : world.Group(robot->groupGids.front());
        std::string memberUin;
        if (group) {
            for (const std::string& uin : group->memberUins) {
                if (uin != robot->info.uin) {
                    memberUin = uin;
                    break;
                }
            }
        }
        // Someone who is in no group of the robot asks to join.
        std::string requester;
        if (group && world.User(defaults::kRequesterUin)) {
            // The demo's newcomer leaves quietly after each round so that it can ask again.
            world.RemoveMember(group->info.gid, defaults::kRequesterUin);
            requester = defaults::kRequesterUin;
        }
        // Without the built-in newcomer, the requester is the first user who is not in the group,
        // not a friend and not the robot; the break at the top stops the scan once one is found.
        for (const auto& [uin, person] : world.users) {
            if (!requester.empty()) break;
            bool member = group && std::find(group->memberUins.begin(), group->memberUins.end(), uin) != group->memberUins.end();
            bool isFriend = std::find(robot->friendUins.begin(), robot->friendUins.end(), uin) != robot->friendUins.end();
            if (!member && !isFriend && uin != robot->info.uin) requester = uin;
        }
        const Person* friendPerson = world.User(friendUin);
        std::string friendName = friendPerson ? friendPerson->nick : friendUin;
        Event e;
        e.trailingSpace = true;
        std::string line;
        switch (step++ % 5) {
            case 0:
                e.kind = Event::FriendMessage;
                e.uin = friendUin;
                e.content = {TextPiece("功能")};
                line = friendName + " (friend) says: 功能";
                break;
            case 1:
                e.kind = Event::FriendMessage;
                e.uin = friendUin;
                e.content = {TextPiece("GB")};
                line = friendName + " (friend) says: GB";
                break;
            case 2:
                // step++ has already run, so a world without a group skips both group steps and
                // goes from the friend messages straight to the shake.
                if (!group || memberUin.empty()) continue;
                e.kind = Event::GroupMessage;
                e.gid = group->info.gid;
                e.uin = memberUin;
                e.content = {TextPiece("你好"), FacePiece(14)};
                line = "a member of " + group->info.name + " says: 你好";
                break;
            case 3:
                if (!group || requester.empty()) continue;
                e.kind = Event::JoinRequest;
                e.gid = group->info.gid;
                e.uin = requester;
                e.text = "我想加入";
                line = "someone asks to join " + group->info.name;
                break;
            default:
                e.kind = Event::Shake;
                e.uin = friendUin;
                line = friendName + " shakes the window";
                break;
        }
        if (InjectLocked(robot->info.account, e, nullptr)) Echo(line);
    }
}

}  // namespace lanxi::sim
