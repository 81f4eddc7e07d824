#pragma once
// Reading the channel server's poll answers: cutting an answer into event elements,
// classifying each, cutting the message text and decoding its escapes. Events are cut at
// the answer's structure, strings respected, so chat text can never split an answer or
// name an event's kind; fields inside an element are read by markers. Nothing here fails
// on bad input.

#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

enum class EventKind : int {
    Message = 1,
    GroupMessage = 2,
    TempMessage = 3,
    GroupSystem = 11,
    Shake = 12,
    GroupWebMessage = 13,
};

// What the polling loop does with one element.
struct ElementClass {
    enum Action { Skip, Route, Kick } action = Skip;
    EventKind kind{};  // meaningful with Route only
};
// By the element's own "poll_type" member (any letter case); anything else is skipped.
ElementClass ClassifyElement(std::string_view element);

// The event elements of one answer in the server's order: each member of the answer's
// "result" array, whole. An answer that is no object with such an array has none; an
// element the answer breaks off in is dropped.
std::vector<std::string> CutPollAnswer(std::string_view answer);

// The message of a friend (kind 1) or group / temporary-chat (kinds 2, 3) element: the
// content array after the sender's font description, escapes decoded to GBK.
std::string ContentText(std::string_view element, EventKind kind);

}  // namespace lanxi
