// The built-in world and the seed file reader.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/defaults.h"
#include "sim/server.h"
#include "sim/util.h"

namespace lanxi::sim {

// Builds the built-in world from the defaults: one robot account with two friends, the owner and
// one other person. Its one group holds the robot, the owner and a third member. There are also
// two strangers who are nobody's friend. The remaining Seed fields keep their defaults.
Seed DefaultSeed() {
    using namespace defaults;
    Seed seed;
    AccountInfo robot;
    robot.account = kAccount;
    robot.password = kPassword;
    robot.uin = kUin;
    robot.nick = kNick;
    robot.signature = kSignature;
    // The owner is both a friend and a group member, so the same Person value is used in both
    // lists.
    Person owner{kOwnerUin, kOwnerAccount, kOwnerNick};
    robot.friends = {owner, Person{kFriendUin, kFriendAccount, kFriendNick}};
    GroupInfo group{kGroupGid, kGroupCode, kGroupNumber, kGroupName, {}};
    group.members = {Person{kUin, kAccount, kNick}, owner, Person{kMemberUin, kMemberAccount, kMemberNick}};
    robot.groups = {group};
    seed.accounts = {robot};
    seed.strangers = {Person{kStrangerUin, kStrangerAccount, kStrangerNick},
                      Person{kRequesterUin, kRequesterAccount, kRequesterNick}};
    return seed;
}

namespace {

// The uin and account are converted with TextOf and must then be all digits. A missing or
// non-string nick becomes empty rather than an error.
bool ReadPerson(const Json& item, Person& person, std::string& error) {
    if (!item.is_object()) {
        error = "a person must be an object with uin, account and nick";
        return false;
    }
    person.uin = TextOf(item.value("uin", Json()));
    person.account = TextOf(item.value("account", Json()));
    auto nick = item.find("nick");
    person.nick = nick != item.end() && nick->is_string() ? nick->get<std::string>() : "";
    if (!IsDigits(person.uin) || !IsDigits(person.account)) {
        error = "uin and account must be decimal numbers";
        return false;
    }
    return true;
}

// A null or missing list counts as empty. People are appended in order, and the first bad entry
// stops the read with its error set.
bool ReadPeople(const Json& list, std::vector<Person>& people, std::string& error) {
    if (list.is_null()) return true;
    if (!list.is_array()) {
        error = "a list of people must be an array";
        return false;
    }
    for (const Json& item : list) {
        Person person;
        if (!ReadPerson(item, person, error)) return false;
        people.push_back(person);
    }
    return true;
}

// Returns fallback when the key is absent, or when TextOf yields empty text for a non-string value
// such as null. An explicit empty string stays empty.
std::string StringField(const Json& object, const char* key, const std::string& fallback = "") {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    std::string text = TextOf(*it);
    return text.empty() && !it->is_string() ? fallback : text;
}

}  // namespace

// The file is read whole in binary. Relative picture paths are resolved against the file's own
// folder, and parse errors are prefixed with the path.
bool LoadSeedFile(const std::string& path, Seed& seed, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!ParseSeed(buffer.str(), seed, error, std::filesystem::path(path).parent_path().string())) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

namespace {

// The result is built in a local Seed and assigned to seed only at the end, so a failed parse
// leaves the caller's seed unchanged.
bool ParseSeedJson(const std::string& text, Seed& seed, std::string& error, const std::string& folderText) {
    // Parsing with exceptions off gives a discarded value for bad JSON instead of throwing.
    Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        error = "not a JSON object";
        return false;
    }
    std::filesystem::path folder = folderText;
    Seed result;
    result.latestVersion = StringField(root, "latestVersion", result.latestVersion);
    // A missing or non-integer pollHoldMs keeps the default, just as a non-boolean
    // joinNoticeNumbers does: a wrong type is ignored, not reported.
    if (root.contains("pollHoldMs") && root["pollHoldMs"].is_number_integer()) result.pollHoldMs = root["pollHoldMs"].get<int>();
    if (root.contains("joinNoticeNumbers") && root["joinNoticeNumbers"].is_boolean()) {
        result.joinNoticeNumbers = root["joinNoticeNumbers"].get<bool>();
    }
    // A missing "accounts" key gives an empty array, so {} parses to a seed with no accounts.
    const Json accounts = root.value("accounts", Json::array());
    if (!accounts.is_array()) {
        error = "\"accounts\" must be an array";
        return false;
    }
    for (const Json& item : accounts) {
        if (!item.is_object()) {
            error = "an account must be an object";
            return false;
        }
        AccountInfo account;
        account.account = StringField(item, "account");
        account.password = StringField(item, "password");
        account.uin = StringField(item, "uin");
        account.nick = StringField(item, "nick");
        account.signature = StringField(item, "signature");
        // value() throws when "captcha" is present but not a boolean. ParseSeed turns that into an
        // "unexpected value" error.
        account.captcha = item.value("captcha", false);
        if (!IsDigits(account.account)) {
            error = "an account needs a decimal \"account\"";
            return false;
        }
        // The uin may be left out, but when given it must be all digits. The account number is
        // always required.
        if (!account.uin.empty() && !IsDigits(account.uin)) {
            error = "\"uin\" must be a decimal number";
            return false;
        }
        if (!ReadPeople(item.value("friends", Json()), account.friends, error)) return false;
        for (const Json& g : item.value("groups", Json::array())) {
            GroupInfo group;
            group.gid = StringField(g, "gid");
            group.code = StringField(g, "code");
            group.number = StringField(g, "number");
            group.name = StringField(g, "name");
            // The gid, code and number are all required and must be decimal, while the name may be
            // empty.
            if (!IsDigits(group.gid) || !IsDigits(group.code) || !IsDigits(group.number)) {
                error = "a group needs decimal gid, code and number";
                return false;
            }
            if (!ReadPeople(g.value("members", Json()), group.members, error)) return false;
            account.groups.push_back(group);
        }
        for (const Json& p : item.value("pictures", Json::array())) {
            // Entries that are not strings are skipped without an error. With the seed at
            // dir/seed.json, "faces/a.png" becomes dir/faces/a.png, and absolute paths stay as
            // they are.
            if (!p.is_string()) continue;
            std::filesystem::path file = p.get<std::string>();
            if (file.is_relative()) file = folder / file;
            account.pictureFiles.push_back(file.string());
        }
        result.accounts.push_back(account);
    }
    if (!ReadPeople(root.value("strangers", Json()), result.strangers, error)) return false;
    seed = result;
    return true;
}

}  // namespace

// Exceptions from the JSON library, such as a value of the wrong type, become an error message
// instead of leaving this function.
bool ParseSeed(const std::string& text, Seed& seed, std::string& error, const std::string& folder) {
    try {
        return ParseSeedJson(text, seed, error, folder);
    } catch (const std::exception& e) {
        error = std::string("unexpected value: ") + e.what();
        return false;
    }
}

}  // namespace lanxi::sim
