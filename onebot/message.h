#pragma once
// Messages between the robot and OneBot clients: the robot's message pieces as a CQ-coded
// string or a segment array, and a client's message (either form) as the text the robot's
// send queue takes. JSON texts are UTF-8; the robot's are GBK.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/event_feed.h"

namespace lanxi::onebot {

// One segment: its type and its data, values as texts (UTF-8).
struct Segment {
    std::string type;
    std::vector<std::pair<std::string, std::string>> data;
    std::string Get(const std::string& key) const;
};

// The escapes of CQ-coded strings: & [ ] in text, and those and the comma in values.
std::string EscapeCq(const std::string& text, bool inValue);
std::string UnescapeCq(const std::string& text);

// A CQ-coded string as segments. A "[CQ:" without its "]" stays text.
std::vector<Segment> ParseCq(const std::string& message);
// A message value of a request: a string (CQ codes read unless `autoEscape`), an array of
// segments or one segment object. False with `why` when it is none of these.
bool ReadMessage(const nlohmann::json& value, bool autoEscape, std::vector<Segment>& segments, std::string& why);

// The robot's pieces of an incoming message (GBK) in both forms.
std::string PiecesAsCq(const std::vector<MessagePiece>& pieces);
nlohmann::json PiecesAsArray(const std::vector<MessagePiece>& pieces);

// What an image segment asks for: one of the account's custom faces, a file on this machine,
// or a file behind a loopback address.
struct ImageSource {
    enum Kind { Tag, File, Url } kind = Tag;
    std::string value;  // "[picN]", an absolute path (UTF-8), or the address
};

// The robot's text of a client's segments: GBK, "[bqN]" faces, "[enter]" line breaks. An image
// stands alone in its message (the service carries a custom face only as a whole message) and
// is handed back in `image` for the caller to resolve; `text` is then empty. Anything the
// service cannot carry is refused with a wording (UTF-8) that says so.
struct Outgoing {
    std::string text;
    bool hasImage = false;
    ImageSource image;
};
bool SegmentsToRobotText(const std::vector<Segment>& segments, Outgoing& out, std::string& wording);

}  // namespace lanxi::onebot
