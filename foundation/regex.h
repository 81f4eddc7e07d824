#pragma once
// A regular expression run over one subject (PCRE2, bytes): compile and match once with
// Create, then read the matches or replace them. Positions are 0-based byte offsets.
// Objects are cheap to copy and are meant to live within one call on one thread.

#include <cstddef>
#include <string>
#include <vector>

namespace lanxi {

class RegexMatcher {
public:
    // Compiles `pattern`, runs it over `subject` (every match when `global`, else the first)
    // and keeps the matches; true when at least one was found. A pattern that does not
    // compile finds nothing.
    bool Create(const std::string& pattern, const std::string& subject, bool caseSensitive = false,
                bool multiLine = true, bool global = true);
    // The pattern of the last successful Create, else "".
    const std::string& Pattern() const { return m_pattern; }
    // The subject with the kept matches replaced. In `replacement`, $& is the match, $1..$99
    // a group, $$ a dollar sign; anything else is literal.
    std::string Replace(const std::string& replacement) const;
    int MatchCount() const { return static_cast<int>(m_matches.size()); }
    // Text of match `match` (1-based), and its byte position when `position` is given;
    // "" and npos for a match that does not exist.
    std::string MatchText(int match, std::size_t* position = nullptr) const;
    // Text of group `group` of match `match` (both 1-based); "" and npos when either does not
    // exist or the group took no part in the match.
    std::string SubmatchText(int match, int group, std::size_t* position = nullptr) const;
    // Number of groups of the first match (0 without a match).
    int SubmatchCount() const;

private:
    struct Span {
        std::size_t offset = std::string::npos;  // npos: unset group
        std::size_t length = 0;
    };
    std::string Text(const Span& span, std::size_t* position) const;

    std::string m_pattern;
    std::string m_subject;
    std::vector<std::vector<Span>> m_matches;  // per match: [0] whole match, then the groups
};

}  // namespace lanxi
