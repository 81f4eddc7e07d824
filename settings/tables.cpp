#include "settings/tables.h"

namespace lanxi {

std::vector<std::string_view> KeywordsOf(const std::vector<ReplyPair>& pairs) {
    std::vector<std::string_view> keywords;
    keywords.reserve(pairs.size());
    for (const ReplyPair& pair : pairs) keywords.emplace_back(pair.keyword);
    return keywords;
}

std::size_t HeldBytes(const std::vector<ReplyPair>& pairs) {
    // A short string lives inside its std::string; a longer one costs its bytes and the NUL.
    std::size_t bytes = pairs.size() * sizeof(ReplyPair);
    const std::size_t inPlace = std::string().capacity();
    for (const ReplyPair& pair : pairs) {
        if (pair.keyword.size() > inPlace) bytes += pair.keyword.size() + 1;
        if (pair.reply.size() > inPlace) bytes += pair.reply.size() + 1;
    }
    return bytes;
}

KeywordLibrary::KeywordLibrary(std::vector<ReplyPair> rows)
    : pairs(std::move(rows)), index(KeywordsOf(pairs), HeldBytes(pairs)) {}

}  // namespace lanxi
