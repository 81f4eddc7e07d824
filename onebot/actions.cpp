/*
 * Answers OneBot actions by calling the robot's remote door. Call checks that params is an object,
 * picks the handler by action name and wraps each result in Ok or Failure; the send actions go
 * through Send, which checks the target id and the message, turns the segments into robot text
 * and, when the message holds a picture, has ResolveImage turn a tag, a file under the image
 * folder or a loopback http address into an uploaded picture tag. Ids travel as digit strings of
 * at most 18 characters and come back to clients as JSON integers through Number.
 */
#include "onebot/actions.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "app/remote_door.h"
#include "app/update_notice.h"
#include "foundation/charsets.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "onebot/message.h"
#include "onebot/request.h"
#include "web/client.h"
#include "web/server.h"

namespace lanxi::onebot {

namespace {

using json = nlohmann::json;
// Log area for every warning written from this file.
constexpr const char* kArea = "onebot";
// Upper bound of 8 MiB on a picture, used both when reading a local file and when fetching one
// over http.
constexpr std::size_t kMostImageBytes = 8 * 1024 * 1024;

// A success answer has retcode 0 and the data, and unlike Failure it carries no message or
// wording.
json Ok(json data) { return {{"status", "ok"}, {"retcode", 0}, {"data", std::move(data)}}; }

// Digit text to a JSON integer, 0 for anything else: "12345" gives 12345, "12a", "" and a 19-digit
// text give 0. At most 18 digits stays below 2^63, so stoll cannot overflow.
json Number(const std::string& digits) {
    if (digits.empty() || digits.size() > 18) return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    return std::stoll(digits);
}

// An id parameter (user_id, group_id): a positive number or its decimal text.
bool IdParam(const json& params, const char* key, std::string& id) {
    // Cleared first, so a false return always leaves id empty.
    id.clear();
    if (!params.is_object() || !params.contains(key)) return false;
    const json& v = params[key];
    // Unsigned numbers, signed numbers above zero and strings are taken; a negative number, a
    // float or any other type leaves id empty and the check below fails.
    if (v.is_number_unsigned()) id = std::to_string(v.get<unsigned long long>());
    else if (v.is_number_integer() && v.get<long long>() > 0) id = std::to_string(v.get<long long>());
    else if (v.is_string()) id = v.get<std::string>();
    // The same 18-digit limit as Number, so an accepted id always converts back to an integer; a
    // string with leading zeros such as "007" passes.
    if (id.empty() || id.size() > 18) return false;
    for (char c : id)
        if (c < '0' || c > '9') return false;
    return true;
}

// A string parameter, or "" when it is missing or not a string.
std::string Text(const json& params, const char* key) {
    if (!params.is_object() || !params.contains(key) || !params[key].is_string()) return {};
    return params[key].get<std::string>();
}

// The absolute path with every symbolic link and ".." resolved, or "" when realpath fails, for
// example because the path does not exist.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return {};
    return resolved;
}

// ASCII case-insensitive equality; texts of different lengths never match.
bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// message and wording carry the same UTF-8 text, converted from the GBK wording; data is null.
json Failure(int retcode, const std::string& wording) {
    std::string utf8 = GbkToUtf8(wording);
    return {{"status", "failed"}, {"retcode", retcode}, {"data", nullptr}, {"message", utf8}, {"wording", utf8}};
}

// The door is held by reference and must outlive this object.
Actions::Actions(RemoteDoor& door, ActionOptions options) : m_door(door), m_options(std::move(options)) {}

bool Actions::Knows(const std::string& action) const { return KnownAction(action); }

// On success `text` becomes what is sent in place of the message text; on failure `wording` holds
// the GBK reason that Send hands to Failure.
bool Actions::ResolveImage(const Outgoing& out, std::string& text, std::string& wording) {
    const ImageSource& image = out.image;
    // A tag is matched without regard to case, and the door's own spelling of it is what gets
    // sent.
    if (image.kind == ImageSource::Tag) {
        for (const std::string& tag : m_door.PictureTags()) {
            if (SameNoCase(tag, image.value)) {
                text = tag;
                return true;
            }
        }
        wording = "没有这个自定义表情：" + image.value;
        return false;
    }
    std::string file;  // UTF-8 path of the picture to upload
    // Set only for a fetched picture, which is written to a temporary file that must be deleted
    // after the upload.
    std::string temporary;
    if (image.kind == ImageSource::File) {
        // With no image folder configured, local files are refused outright rather than read from
        // anywhere.
        if (m_options.imageFolder.empty()) {
            wording = "没有允许读取图片的文件夹（onebot.ini 的 image_folder），本机图片不能发送";
            return false;
        }
        // Only a file inside the allowed folder, after every link and ".." is resolved.
        std::string folder = RealPath(GbkToUtf8(m_options.imageFolder));
        // The prefix test uses the folder plus "/", so with folder /srv/img a resolved
        // /srv/img2/a.png or /srv/etc/x is refused, and the folder itself, which stat would also
        // show is no regular file, never passes.
        std::string real = RealPath(image.value);
        struct stat info {};
        if (folder.empty() || real.empty() || real.compare(0, folder.size() + 1, folder + "/") != 0 ||
            stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            LogWarning(kArea,
                       "refused an image file outside the image folder: " + VisibleLogText(Utf8ToGbk(image.value)));
            wording = "只能发送图片文件夹里的文件";
            return false;
        }
        // The read result is ignored: a file that cannot be read leaves head empty, and
        // PictureMimeType then finds no picture type in it.
        std::string head;
        (void)ReadDiskFile(real, head, kMostImageBytes);
        if (PictureMimeType(head).empty()) {
            LogWarning(kArea, "refused an image file that is no picture: " + VisibleLogText(Utf8ToGbk(image.value)));
            wording = "这个文件不是图片";
            return false;
        }
        // The resolved path is uploaded, not the path the client gave.
        file = real;
    } else {
        web::Url url;
        std::string reason;
        // Only plain http to a loopback host is fetched; https, other schemes and any other host
        // are refused before any connection is made.
        if (!web::ParseUrl(image.value, url, reason) || url.scheme != "http" || !web::IsLoopbackHost(url.host)) {
            LogWarning(kArea, "refused an image address that is not on this machine: " +
                                  VisibleLogText(Utf8ToGbk(image.value.substr(0, 200))));
            wording = "图片地址只能是本机的 http 地址（127.0.0.1、localhost）";
            return false;
        }
        web::PostResult got = web::GetUrl(image.value, 10000, kMostImageBytes);
        // Whatever went wrong, the client hears the same: a wording that told a closed port
        // from an open one, or showed what answered, would make this a scanner of the machine.
        if (!got.ok || got.status != 200 || PictureMimeType(got.body).empty()) {
            LogWarning(kArea, "no picture at " + VisibleLogText(Utf8ToGbk(image.value.substr(0, 200))) + ": " +
                                  (!got.ok             ? got.reason
                                   : got.status != 200 ? "HTTP " + std::to_string(got.status)
                                                       : std::string("the answer is not a picture")));
            wording = "取不到图片";
            return false;
        }
        // mkstemp replaces the X's with a unique name and creates the file, so two concurrent
        // sends never share one.
        char name[] = "/tmp/lanxi-onebot-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) {
            wording = "图片无法暂存";
            return false;
        }
        // A short write counts as a failure; the half-written file is removed at once.
        bool written = write(fd, got.body.data(), got.body.size()) == static_cast<ssize_t>(got.body.size());
        close(fd);
        // Recorded as temporary so the file is deleted after the upload, whether the upload
        // succeeds or not.
        temporary = file = name;
        if (!written) {
            unlink(name);
            wording = "图片无法暂存";
            return false;
        }
    }
    std::string why;
    // The door takes a GBK path and returns the picture tag, or nullopt with the reason in why.
    std::optional<std::string> tag = m_door.UploadPicture(Utf8ToGbk(file), why);
    // Removed before the result is looked at, so both the success and the failure path clean up.
    if (!temporary.empty()) unlink(temporary.c_str());
    if (!tag) {
        wording = "图片上传失败：" + why;
        return false;
    }
    text = *tag;
    return true;
}

// Any type other than "group" is treated as private and takes user_id as its target.
json Actions::Send(const std::string& type, const json& params) {
    std::string target;
    bool group = type == "group";
    if (!IdParam(params, group ? "group_id" : "user_id", target))
        return Failure(1400, group ? "缺少 group_id" : "缺少 user_id");
    if (!params.contains("message")) return Failure(1400, "缺少 message");
    std::vector<Segment> segments;
    std::string wording;
    if (!ReadMessage(params["message"], ParamFlag(params, "auto_escape", false), segments, wording))
        return Failure(1400, wording);
    Outgoing out;
    // Code 100 rather than 1400: the message parsed, but the service cannot carry what it holds.
    if (!SegmentsToRobotText(segments, out, wording)) {
        LogWarning(kArea, "refused a message the service cannot carry: " + VisibleLogText(wording));
        return Failure(100, wording);
    }
    std::string text = out.text;
    // With a picture, ResolveImage overwrites text with the picture tag, so the tag is what the
    // door sends.
    if (out.hasImage && !ResolveImage(out, text, wording)) return Failure(100, wording);
    DoorSend sent = group ? m_door.SendGroup(target, text, "onebot", m_options.sendWaitMs)
                          : m_door.SendPrivate(target, text, "onebot", m_options.sendWaitMs);
    // Queued counts as success as well as Accepted, and both report the door's message id.
    switch (sent.outcome) {
    case DoorSend::Accepted:
    case DoorSend::Queued:
        return Ok({{"message_id", sent.messageId}});
    default:
        return Failure(100, sent.wording);
    }
}

json Actions::Call(const std::string& action, const json& params) {
    // Checked before any action, so each handler below may treat params as an object.
    if (!params.is_object()) return Failure(1400, "params 不是对象");
    if (action == "send_private_msg") return Send("private", params);
    if (action == "send_group_msg") return Send("group", params);
    if (action == "send_msg") {
        std::string type = Text(params, "message_type");
        // Without message_type the presence of group_id decides: {"group_id":1,"message":"hi"}
        // goes to the group, {"user_id":2,…} to a person.
        if (type.empty()) type = params.contains("group_id") ? "group" : "private";
        if (type != "private" && type != "group") return Failure(1400, "message_type 只能是 private 或 group");
        return Send(type, params);
    }
    if (action == "get_login_info")
        return Ok({{"user_id", Number(m_door.OwnAccount())}, {"nickname", GbkToUtf8(m_door.OwnNick())}});
    if (action == "get_friend_list") {
        json list = json::array();
        for (const DoorFriend& f : m_door.Friends())
            list.push_back({{"user_id", Number(f.account)}, {"nickname", GbkToUtf8(f.nick)}, {"remark", ""}});
        return Ok(list);
    }
    // Member counts are not known to the door and are always reported as 0.
    auto groupJson = [](const DoorGroup& g) {
        return json{{"group_id", Number(g.number)},
                    {"group_name", GbkToUtf8(g.name)},
                    {"member_count", 0},
                    {"max_member_count", 0}};
    };
    if (action == "get_group_list") {
        json list = json::array();
        for (const DoorGroup& g : m_door.Groups()) list.push_back(groupJson(g));
        return Ok(list);
    }
    if (action == "get_group_info") {
        std::string number;
        if (!IdParam(params, "group_id", number)) return Failure(1400, "缺少 group_id");
        std::optional<DoorGroup> group = m_door.Group(number);
        if (!group) return Failure(100, "不在这个群里：" + number);
        return Ok(groupJson(*group));
    }
    if (action == "get_stranger_info") {
        std::string account;
        if (!IdParam(params, "user_id", account)) return Failure(1400, "缺少 user_id");
        std::optional<std::string> nick = m_door.Nick(account);
        // The door knows nicknames only of friends and of people who have messaged the robot;
        // anyone else is a failure, not an empty answer.
        if (!nick) return Failure(100, "只能查到好友和给机器人发过消息的人：" + account);
        return Ok({{"user_id", Number(account)}, {"nickname", GbkToUtf8(*nick)}, {"sex", "unknown"}, {"age", 0}});
    }
    if (action == "set_group_add_request") {
        std::string flag = Text(params, "flag");
        if (flag.empty()) return Failure(1400, "缺少 flag");
        std::string subType = Text(params, "sub_type");
        // An empty sub_type is taken as add; any other value is refused, because only join
        // requests exist.
        if (!subType.empty() && subType != "add") return Failure(100, "服务只有加群请求（sub_type add）");
        // approve defaults to true, and the reason is converted to GBK for the door.
        bool approve = ParamFlag(params, "approve", true);
        if (!m_door.AnswerJoinRequest(flag, approve, Utf8ToGbk(Text(params, "reason"))))
            return Failure(100, "没有这个加群请求，或者它已经处理过了");
        return Ok(nullptr);
    }
    if (action == "get_status") {
        SendCounts counts = m_door.Counts();
        // good simply mirrors online; no other health is measured.
        bool online = m_door.Online();
        return Ok({{"online", online},
                   {"good", online},
                   {"stat",
                    {{"message_sent", counts.accepted},
                     {"message_refused", counts.refused},
                     {"message_failed", counts.failed}}}});
    }
    if (action == "get_version_info")
        return Ok({{"app_name", "lanxi"}, {"app_version", kRunningVersion}, {"protocol_version", "v11"}});
    if (action == "can_send_image") return Ok({{"yes", true}});
    if (action == "can_send_record") return Ok({{"yes", false}});
    // 1404 matches the code Run gives an action that Knows rejects.
    return Failure(1404, "没有这个动作");
}

// Reads a flag: a boolean as it is, the strings "true" and "1" as true and every other string
// (even "TRUE" or "yes") as false, any number other than 0 (0.5 included) as true, and null,
// arrays or objects as `otherwise`.
bool ParamFlag(const nlohmann::json& params, const char* key, bool otherwise) {
    if (!params.is_object() || !params.contains(key)) return otherwise;
    const nlohmann::json& v = params[key];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_string()) return v.get<std::string>() == "true" || v.get<std::string>() == "1";
    if (v.is_number()) return v.get<double>() != 0;
    return otherwise;
}

}  // namespace lanxi::onebot
