#pragma once
// A client's action request as the endpoint reads it, before any of it reaches the robot: the
// action's name, its parameters and the echo to hand back. Kept apart from the transports so
// it can be exercised on its own.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lanxi::onebot {

struct ActionRequest {
    std::string action;  // without the "_async" ending
    nlohmann::json params = nlohmann::json::object();
    nlohmann::json echo;  // null: none
    bool async = false;   // "_async": answered at once, the result is dropped
};

// How deep outside JSON may nest. The JSON library copies, compares and writes values by
// recursion, so a deeper value (a few hundred KB of "[[[...") would overflow a thread's stack.
inline constexpr std::size_t kMostNesting = 1400;
// Whether `text` opens no more than `most` arrays and objects inside one another (brackets in
// strings do not count). One pass, no recursion; meant to run before the text is parsed.
bool NestingWithin(std::string_view text, std::size_t most = kMostNesting);
// Outside JSON text parsed; discarded (is_discarded()) when malformed or nested too deep, which
// is checked before any value is built.
nlohmann::json ParseOutsideJson(std::string_view text);

// Whether an action only reads (the HTTP API answers it to GET too); every other changes
// something or sends, and needs a POST.
bool ReadOnlyAction(const std::string& action);

// The fields of a request object; missing or mistyped ones are left empty (a request without
// an action is then refused as unknown).
ActionRequest ReadRequest(const nlohmann::json& request);

// Whether the endpoint answers `action` (without "_async").
bool KnownAction(const std::string& action);

// The fields of an application/x-www-form-urlencoded body, decoded, in order.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body);

}  // namespace lanxi::onebot
