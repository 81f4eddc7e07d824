#pragma once
// The keyword library and the group rules as the robot uses them. The UI thread builds a new
// list aside and swaps it in under the lock; a reader takes the current list (an immutable
// snapshot) and scans it without holding the lock, so it never sees a half-built list.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "settings/keyword_index.h"
#include "settings/records.h"

namespace lanxi {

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

// The keywords of `pairs` in library order, and the bytes the pairs hold, strings included:
// what a library's index is built from (it may take up to about twice those bytes).
std::vector<std::string_view> KeywordsOf(const std::vector<ReplyPair>& pairs);
std::size_t HeldBytes(const std::vector<ReplyPair>& pairs);

// Ordered (keyword, reply) pairs; one keyword may appear in several pairs. Each published
// library carries the index of its keywords, built aside before the swap.
struct KeywordLibrary {
    KeywordLibrary() = default;
    explicit KeywordLibrary(std::vector<ReplyPair> rows);
    std::vector<ReplyPair> pairs;
    KeywordIndex index;
};

class ReplyLibrary {
public:
    ReplyLibrary() : m_current(std::make_shared<const KeywordLibrary>()) {}
    std::shared_ptr<const KeywordLibrary> Snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_current;
    }
    // Publishes the pairs with their index, built before the lock is taken; gives the
    // library now published.
    std::shared_ptr<const KeywordLibrary> Replace(std::vector<ReplyPair> pairs) {
        auto next = std::make_shared<const KeywordLibrary>(std::move(pairs));
        auto published = next;
        {
            std::lock_guard lock(m_mutex);
            m_current.swap(next);
        }
        return published;  // the old library (in `next`) is released after the lock
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const KeywordLibrary> m_current;
};

// Ordered group rules.
class GroupRuleTable : public SwappedList<GroupRule> {};

}  // namespace lanxi
