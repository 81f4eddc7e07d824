#pragma once
// The OneBot v11 actions the robot answers, each a call of the robot's remote door. Answers
// are the standard's objects: status, retcode, data, and for a failure message and wording
// (UTF-8). Calls block (lookups, uploads, the wait for a send) and run on the endpoint's pool.

#include <string>

#include <nlohmann/json.hpp>

namespace lanxi {
class RemoteDoor;
}

namespace lanxi::onebot {

struct Outgoing;

// A failed answer; `wording` is GBK (the robot's own texts), sent as UTF-8.
nlohmann::json Failure(int retcode, const std::string& wording);

// A yes-or-no parameter as clients write it: true/false, "true"/"1", or a number; `otherwise`
// when it is not there. Actions and the quick operations of a POST answer read it alike.
bool ParamFlag(const nlohmann::json& params, const char* key, bool otherwise);

// 1400: the request or its parameters are malformed; 1404: no such action; 100: the action
// cannot be done (the wording says why).
struct ActionOptions {
    std::string imageFolder;  // local image files are read from under here only ("": none)
    int sendWaitMs = 10000;
};

class Actions {
public:
    Actions(RemoteDoor& door, ActionOptions options);
    bool Knows(const std::string& action) const;
    nlohmann::json Call(const std::string& action, const nlohmann::json& params);

private:
    nlohmann::json Send(const std::string& type, const nlohmann::json& params);
    bool ResolveImage(const Outgoing& out, std::string& text, std::string& wording);

    RemoteDoor& m_door;
    ActionOptions m_options;
};

}  // namespace lanxi::onebot
