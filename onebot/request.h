#pragma once
// A client's action request as the endpoint reads it, before any of it reaches the robot: the
// action's name, its parameters and the echo to hand back. Kept apart from the transports so
// it can be exercised on its own.

#include <string>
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

// The fields of a request object; missing or mistyped ones are left empty (a request without
// an action is then refused as unknown).
ActionRequest ReadRequest(const nlohmann::json& request);

// Whether the endpoint answers `action` (without "_async").
bool KnownAction(const std::string& action);

// The fields of an application/x-www-form-urlencoded body, decoded, in order.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body);

}  // namespace lanxi::onebot
