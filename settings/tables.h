#pragma once
// The keyword library and the group rules as the robot uses them. The UI thread builds a new
// list aside and swaps it in under the lock; a reader takes the current list (an immutable
// snapshot) and scans it without holding the lock, so it never sees a half-built list.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lanxi {

struct ReplyPair {
    std::string keyword;
    std::string reply;
    bool operator==(const ReplyPair&) const = default;
};

struct GroupRule {
    std::string groups;   // the groups the rule manages
    std::string members;  // barred members, or the codes "[t*]" and "[a*]"
    std::string reason;   // refusal reason
    bool operator==(const GroupRule&) const = default;
};

template <typename Row>
class SwappedList {
public:
    using List = std::vector<Row>;
    SwappedList() : m_current(std::make_shared<const List>()) {}
    std::shared_ptr<const List> Snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_current;
    }
    void Replace(List rows) {
        auto next = std::make_shared<const List>(std::move(rows));
        std::lock_guard lock(m_mutex);
        m_current.swap(next);
        // `next` now holds the old list; it is released after the lock
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const List> m_current;
};

// Ordered (keyword, reply) pairs; one keyword may appear in several pairs.
class ReplyLibrary : public SwappedList<ReplyPair> {};
// Ordered group rules.
class GroupRuleTable : public SwappedList<GroupRule> {};

}  // namespace lanxi
