// Which path each role answers on.

#include "sim/server_impl.h"

namespace lanxi::sim {

// Wraps a handler for POST so it sees the whole body. The request is copied, a plain body is
// appended into body, and multipart parts go into files keyed by field name. The handler runs only
// when the library reports the content was read to the end.
httplib::Server::HandlerWithContentReader WithWholeBody(httplib::Server::Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& read) {
        httplib::Request whole = req;
        bool complete = false;
        if (req.is_multipart_form_data()) {
            httplib::MultipartFormData* part = nullptr;
            complete = read(
                [&](const httplib::MultipartFormData& header) {
                    // Each part header adds an entry, and the data chunks that follow are appended
                    // to the most recent one. Data before any header is dropped.
                    part = &whole.files.emplace(header.name, header)->second;
                    return true;
                },
                [&](const char* data, std::size_t length) {
                    if (part) part->content.append(data, length);
                    return true;
                });
        } else {
            complete = read([&](const char* data, std::size_t length) {
                whole.body.append(data, length);
                return true;
            });
        }
        // A body cut short or over the size limit: the library has set the status already.
        if (complete) handler(whole, res);
    };
}

// Registers each route for both GET and POST. Every route's Answer is produced inside Serve with
// the request, and the POST variants get the full body through WithWholeBody.
void Server::Impl::Routes() {
    // The member pointer is captured by value, so the handler stays valid after Routes returns.
    auto on = [this](const std::string& pattern, Answer (Impl::*route)(const httplib::Request&)) {
        auto handler = [this, route](const httplib::Request& req, httplib::Response& res) {
            Serve(req, res, [this, route](const httplib::Request& r) { return (this->*route)(r); });
        };
        http.Get(pattern, handler);
        http.Post(pattern, WithWholeBody(handler));
    };
    // This is for routes shared by several endpoints: the name is captured and passed on. For
    // example, /channel/send_qun_msg2 calls Send(req, "send_qun_msg2").
    auto onNamed = [this](const std::string& pattern, Answer (Impl::*route)(const httplib::Request&, const std::string&),
                          const std::string& name) {
        auto handler = [this, route, name](const httplib::Request& req, httplib::Response& res) {
            Serve(req, res, [this, route, name](const httplib::Request& r) { return (this->*route)(r, name); });
        };
        http.Get(pattern, handler);
        http.Post(pattern, WithWholeBody(handler));
    };
    on("/check", &Impl::Check);
    on("/getimage", &Impl::GetImage);
    on("/login", &Impl::Login);
    on("/channel/login2", &Impl::ChannelLogin);
    on("/channel/change_status2", &Impl::ChangeStatus);
    on("/channel/logout2", &Impl::Logout);
    on("/channel/poll2", &Impl::Poll);
    // Each of the three send paths has its own route, and all three run Send with their own
    // endpoint name.
    for (const char* name : {"send_buddy_msg2", "send_qun_msg2", "send_sess_msg2"}) {
        onNamed(std::string("/channel/") + name, &Impl::Send, name);
    }
    on("/channel/get_c2cmsg_sig2", &Impl::C2cSig);
    on("/channel/get_gface_sig2", &Impl::GfaceSig);
    on("/channel/op_group_join_req", &Impl::JoinReply);
    for (const char* name : {"get_friend_uin2", "get_stranger_info2", "get_user_friends2", "get_group_name_list_mask2",
                             "get_single_long_nick2", "get_friend_info2"}) {
        onNamed(std::string("/api/") + name, &Impl::Contact, name);
    }
    on("/cgi/svr/face/getface", &Impl::Avatar);
    on("/air/", &Impl::AirRemove);
    on("/cgi-bin/cface_upload", &Impl::Upload);
    on("/cgi-bin/webqq_app/", &Impl::WebApp);
    // This regular expression matches update, update.htm or update.html under any folder, such as
    // /a/b/update.html. The forum pattern matches /forum and anything below it.
    on(R"(/(.*/)?update(\.html?)?)", &Impl::UpdatePage);
    on(R"(/(.*/)?forum(/.*)?)", &Impl::ForumPage);
    // A blank UTF-8 page, which /check_sig redirects to.
    http.Get("/loginproxy.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><meta charset=\"utf-8\"></head><body></body></html>", "text/html; charset=utf-8");
    });
    http.Get("/check_sig", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loginproxy.html"); });
    http.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        // The web client lists faces with "?cmd=1?t=..." (two question marks); the library
        // refuses such a request line before routing, with its headers unread. Answer it here
        // and close the connection, since the unread header lines are still in the stream.
        if (res.status == 400 && req.target.rfind("/cgi-bin/webqq_app/?", 0) == 0) {
            // The library set 400 before routing. The status is switched to 200 before Serve fills
            // the answer from WebApp.
            res.status = 200;
            Serve(req, res, [this](const httplib::Request& r) { return WebApp(r); });
            res.set_header("Connection", "close");
            return;
        }
        // Other errors, such as a 404 for a path no route matches, get a small page naming the
        // status, unless something already wrote a body.
        if (res.body.empty()) {
            res.set_content("<html><body><h1>" + std::to_string(res.status) + "</h1></body></html>", "text/html");
        }
    });
}

}  // namespace lanxi::sim
