#pragma once
// The custom-face list: tags "[pic1]", "[pic2]", ... and the file names the service gave
// the pictures. The send workers read it while the UI thread may reload it.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/endpoints.h"
#include "login/session.h"

namespace lanxi {

class PictureList {
public:
    // Replaces both lists at once, so a reader never pairs a tag with another load's name.
    void Replace(std::vector<std::string> tags, std::vector<std::string> names);
    // The file name of the first picture whose tag equals the whole text, if any.
    std::optional<std::string> NameForTag(const std::string& text) const;
    std::vector<std::string> Tags() const;
    std::vector<std::string> Names() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_tags;
    std::vector<std::string> m_names;
};

// The tags and file names of a custom-face list answer, in order.
struct PictureRows {
    std::vector<std::string> tags;
    std::vector<std::string> names;
};
PictureRows ReadPictureList(std::string_view answer);

// Reads the account's custom faces from the web client host into `pictures` and returns
// the new tags in order (the rows of the picture window). An unusable answer empties it.
std::vector<std::string> LoadPictureList(const WebSession& session, const Endpoints& endpoints,
                                         PictureList& pictures);

}  // namespace lanxi
