/*
 * Holds the custom-face list behind one mutex and fills it from the web client's answer.
 * ReadPictureList turns the answer into paired tags and names. LoadPictureList fetches the answer
 * and hands both lists to Replace, and senders look up a tag with NameForTag.
 */
#include "outgoing/pictures.h"

#include "foundation/http.h"
#include "foundation/text.h"
#include "foundation/values.h"

namespace lanxi {

void PictureList::Replace(std::vector<std::string> tags, std::vector<std::string> names) {
    std::lock_guard lock(m_mutex);
    m_tags = std::move(tags);
    m_names = std::move(names);
}

std::optional<std::string> PictureList::NameForTag(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    // The loop is bounded by both lists, so lists of different lengths never read past either one.
    for (std::size_t i = 0; i < m_tags.size() && i < m_names.size(); ++i) {
        if (m_tags[i] == text) return m_names[i];
    }
    return std::nullopt;
}

std::vector<std::string> PictureList::Tags() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so callers never hold a reference into a list that a
    // reload may replace.
    return m_tags;
}

std::vector<std::string> PictureList::Names() const {
    std::lock_guard lock(m_mutex);
    return m_names;
}

PictureRows ReadPictureList(std::string_view answer) {
    std::string data = TextBetween(answer, "data:[[", "]]};");
    PictureRows rows;
    std::string_view rest = data;
    // Empty data gives no rows. Otherwise the data is cut at "],[" into one item per picture. For
    // data:[["a.jpg",1],["b.png",2]]}; the items are "a.jpg",1 and "b.png",2, giving [pic1] a.jpg
    // and [pic2] b.png.
    while (!data.empty()) {
        std::size_t cut = rest.find("],[");
        std::string_view item = rest.substr(0, cut);
        // Tags are numbered by position from 1, so they follow the answer's order.
        rows.tags.push_back("[pic" + std::to_string(rows.tags.size() + 1) + "]");
        rows.names.push_back(TextBetween(item, "\"", "\""));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 3);
    }
    return rows;
}

std::vector<std::string> LoadPictureList(const WebSession& session, const Endpoints& endpoints,
                                         PictureList& pictures) {
    HttpExchange exchange;
    // The two question marks are what the service expects.
    exchange.Url = Endpoints::Base(endpoints.WebClient) + "/cgi-bin/webqq_app/?cmd=1?t=" + MillisecondStamp() +
                   "&vfwebqq=" + session.Copy().Vfwebqq;
    PictureRows rows = ReadPictureList(Exchange(exchange));
    // The tags are copied, not moved, because they are returned afterwards; the names can be given
    // away.
    pictures.Replace(rows.tags, std::move(rows.names));
    return rows.tags;
}

}  // namespace lanxi
