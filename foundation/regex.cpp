/*
 * Wraps PCRE2 with 8-bit code units: Create compiles the pattern, copies the subject and records
 * the byte spans of every match and its groups, and the readers and Replace work only on that
 * stored copy and those spans. Create clears the previous results first, so after a failed compile
 * Pattern is "" and there are no matches, while Replace returns the new subject unchanged.
 * Compiled code and match data live only inside Create.
 */
#include "foundation/regex.h"

#include <memory>

// Must come before including pcre2.h, which uses it to choose the 8-bit functions and types.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace lanxi {

namespace {

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

bool RegexMatcher::Create(const std::string& pattern, const std::string& subject, bool caseSensitive,
                          bool multiLine, bool global) {
    m_pattern.clear();
    m_subject = subject;
    m_matches.clear();

    uint32_t options = 0;
    if (!caseSensitive) options |= PCRE2_CASELESS;
    if (multiLine) options |= PCRE2_MULTILINE;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                                             pattern.size(), options, &errorCode, &errorOffset,
                                                             nullptr));
    // The compile error code and offset are not kept; the caller only sees false.
    if (!code) return false;
    m_pattern = pattern;
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!data) return false;

    auto subjectPtr = reinterpret_cast<PCRE2_SPTR>(m_subject.data());
    PCRE2_SIZE start = 0;
    uint32_t matchOptions = 0;
    // "<=" lets an empty match at the very end of the subject be found.
    while (start <= m_subject.size()) {
        int rc = pcre2_match(code.get(), subjectPtr, m_subject.size(), start, matchOptions, data.get(), nullptr);
        // Example: "a*" over "ba" finds "" at 0; the anchored non-empty retry there fails, so
        // start moves to 1, where "a" is found; then "" at 2; the retry at 2 fails and start
        // passes the end: three matches.
        if (rc == PCRE2_ERROR_NOMATCH && matchOptions != 0) {
            // No non-empty match at an empty match's position: move on by one byte.
            matchOptions = 0;
            ++start;
            continue;
        }
        if (rc < 0) break;
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        uint32_t pairs = pcre2_get_ovector_count(data.get());
        std::vector<Span> spans(pairs);
        // Only the first rc pairs were set by this match; the others keep offset npos, which marks
        // an unset group.
        for (uint32_t i = 0; i < pairs && i < static_cast<uint32_t>(rc); ++i) {
            if (ovector[2 * i] == PCRE2_UNSET) continue;
            spans[i] = {ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]};
        }
        m_matches.push_back(std::move(spans));
        if (!global) break;
        // ovector[1] is the end of the whole match.
        start = ovector[1];
        // After an empty match, look for a non-empty one at the same place before moving on.
        matchOptions = ovector[0] == ovector[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    }
    return !m_matches.empty();
}

std::string RegexMatcher::Replace(const std::string& replacement) const {
    std::string out;
    std::size_t copied = 0;
    for (const auto& spans : m_matches) {
        const Span& whole = spans[0];
        // The text between the previous match's end and this match is copied unchanged.
        out.append(m_subject, copied, whole.offset - copied);
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            char c = replacement[i];
            if (c != '$' || i + 1 == replacement.size()) {
                out.push_back(c);
                continue;
            }
            char next = replacement[i + 1];
            if (next == '$') {
                out.push_back('$');
                ++i;
            } else if (next == '&') {
                out.append(m_subject, whole.offset, whole.length);
                ++i;
            } else if (next >= '0' && next <= '9') {
                std::size_t group = static_cast<std::size_t>(next - '0');
                std::size_t used = 1;
                // Two digits are taken only when that group exists: with groups 1 and 2, "$10" is
                // group 1 followed by a literal "0".
                if (i + 2 < replacement.size() && replacement[i + 2] >= '0' && replacement[i + 2] <= '9') {
                    std::size_t two = group * 10 + static_cast<std::size_t>(replacement[i + 2] - '0');
                    if (two < spans.size()) group = two, used = 2;
                }
                // "$0" is no group reference here; $& stands for the whole match.
                if (group == 0 || group >= spans.size()) {
                    out.push_back(c);  // no such group: the dollar stays literal
                    continue;
                }
                // A group that took no part in the match adds nothing.
                if (spans[group].offset != std::string::npos)
                    out.append(m_subject, spans[group].offset, spans[group].length);
                i += used;
            } else {
                out.push_back(c);
            }
        }
        copied = whole.offset + whole.length;
    }
    // What follows the last match; with no matches this is the whole subject.
    out.append(m_subject, copied);
    return out;
}

std::string RegexMatcher::Text(const Span& span, std::size_t* position) const {
    if (position) *position = span.offset;
    if (span.offset == std::string::npos) return {};
    return m_subject.substr(span.offset, span.length);
}

std::string RegexMatcher::MatchText(int match, std::size_t* position) const {
    if (match < 1 || match > MatchCount()) return Text({}, position);
    return Text(m_matches[match - 1][0], position);
}

std::string RegexMatcher::SubmatchText(int match, int group, std::size_t* position) const {
    if (match < 1 || match > MatchCount() || group < 1 ||
        group >= static_cast<int>(m_matches[match - 1].size()))
        return Text({}, position);
    return Text(m_matches[match - 1][group], position);
}

int RegexMatcher::SubmatchCount() const {
    // Every match has as many spans as the one match-data object made from the pattern holds, so
    // the first match stands for all.
    return m_matches.empty() ? 0 : static_cast<int>(m_matches[0].size()) - 1;
}

}  // namespace lanxi
