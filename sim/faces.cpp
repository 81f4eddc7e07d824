// Custom faces: upload, the list of an account's pictures and the pictures themselves.

#include <algorithm>
#include <cctype>

#include "sim/answers.h"

namespace lanxi::sim {

namespace {

// Stores and serves custom-face pictures. Upload takes a multipart file and names it by the
// uppercase hex MD5 of its bytes plus an extension from Sniff. It stores the file on the account
// found by the skey cookie and answers with a small page that calls a parent-frame callback with a
// ret code and a message. WebApp lists an account's pictures by vfwebqq, or serves the bytes of a
// picture by name, searching every account.
std::string Sniff(const std::string& bytes, const std::string& declared, std::string& type) {
    // Magic prefixes decide the type first. The declared type is used only when none matches, e.g.
    // image/x-Icon gives extension xicon, and nothing alphanumeric after the slash gives dat.
    if (bytes.rfind("\x89PNG", 0) == 0) return type = "image/png", "png";
    if (bytes.rfind("\xFF\xD8", 0) == 0) return type = "image/jpeg", "jpg";
    if (bytes.rfind("GIF8", 0) == 0) return type = "image/gif", "gif";
    if (bytes.rfind("BM", 0) == 0) return type = "image/bmp", "bmp";
    type = declared.empty() ? "application/octet-stream" : declared;
    std::string ext = declared.substr(declared.find('/') + 1);
    std::string clean;
    for (char c : ext) {
        if (std::isalnum(static_cast<unsigned char>(c))) clean += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return clean.empty() ? "dat" : clean;
}

Answer UploadAnswer(const std::string& callback, int ret, const std::string& msg) {
    return Page("<head><script type=\"text/javascript\">document.domain='qq.com';parent." + callback + "({'ret':" +
                std::to_string(ret) + ",'msg':'" + msg + "'});</script></head><body></body>");
}

}  // namespace

Answer Server::Impl::Upload(const httplib::Request& req) {
    std::string callback = "EQQ.View.ChatBox.uploadCustomFaceCallback";
    if (req.has_file("f")) {
        std::string given = req.get_file_value("f").content;
        // Only a nonempty name under 100 characters of letters, digits, dots and underscores
        // replaces the default, because it is pasted into the script as code.
        bool clean = !given.empty() && given.size() < 100 &&
                     std::all_of(given.begin(), given.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_'; });
        if (clean) callback = given;
    }
    if (!req.is_multipart_form_data() || !req.has_file("custom_face")) return UploadAnswer(callback, 1, "no file");
    const auto file = req.get_file_value("custom_face");
    if (file.content.empty()) return UploadAnswer(callback, 1, "empty file");
    if (file.content.size() > 1024 * 1024) return UploadAnswer(callback, 1, "file too large");
    auto cookies = CookiesOf(req);
    std::lock_guard guard(lock);
    AccountState* account = world.AccountBySkey(cookies["skey"]);
    if (!account) return UploadAnswer(callback, 1, "not signed in");
    std::string type;
    std::string ext = Sniff(file.content, file.content_type, type);
    std::string name = Md5HexUpper(file.content) + "." + ext;
    // A duplicate upload answers ret 4 with the existing name and stores nothing.
    if (HasPicture(*account, name)) return UploadAnswer(callback, 4, name);
    account->pictures.push_back(Picture{name, type, file.content});
    Echo("picture " + name + " uploaded");
    return UploadAnswer(callback, 0, name);
}

Answer Server::Impl::WebApp(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::string cmd = Param(query, "cmd");
    std::lock_guard guard(lock);
    // rfind at position 0 is a prefix test, so any cmd beginning with 1 lists pictures.
    if (cmd.rfind("1", 0) == 0) {
        // The web client asked "cmd=1?t=..." with two question marks; the first value holds both.
        AccountState* account = world.AccountByVfwebqq(Param(query, "vfwebqq"));
        if (!account) return Script("var custom_face_list={ret:100101,data:[]};");
        std::string body = "var custom_face_list={ret:0,data:[";
        for (std::size_t i = 0; i < account->pictures.size(); ++i) {
            if (i) body += ",";
            body += "[\"" + account->pictures[i].name + "\"," + std::to_string(account->pictures[i].bytes.size()) + ",0]";
        }
        body += "]};";
        return Script(body);
    }
    if (cmd == "2") {
        std::string name = Param(query, "bd");
        for (const auto& [number, account] : world.accounts) {
            for (const Picture& p : account.pictures) {
                if (p.name == name) {
                    Answer a;
                    a.contentType = p.contentType;
                    a.body = p.bytes;
                    return a;
                }
            }
        }
        return Page("<html><body>404 Not Found</body></html>", 404);
    }
    return Page("<html><body>400 Bad Request</body></html>", 400);
}

}  // namespace lanxi::sim
