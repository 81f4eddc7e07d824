#pragma once
// Where each endpoint role of the web service lives. Every host is a setting
// (config/system.ini, section 服务器); --server HOST:PORT points them all at one host.

#include <string>

namespace lanxi {

struct Endpoints {
    std::string Login;       // "/check", "/login"
    std::string Captcha;     // "/getimage"
    std::string Channel;     // "/channel/..."
    std::string Contact;     // "/api/..."
    std::string Avatar;      // "/cgi/svr/face/getface"
    std::string GroupAdmin;  // "/air/..."
    std::string WebClient;   // "loginproxy.html", "/cgi-bin/webqq_app/"
    std::string Upload;      // "/cgi-bin/cface_upload"
    std::string UpdatePage;  // full address of the update page
    std::string Forum;       // full address of the forum
    std::string ForumIntro;  // full address of the forum introduction page

    // "http://" + host of a role, no trailing slash: Base(Channel) + "/channel/poll2".
    static std::string Base(const std::string& host) { return "http://" + host; }
};

// The historical hosts of the web client's service and the project's pages.
Endpoints DefaultEndpoints();
// Every role and the three pages on one "host:port".
Endpoints EndpointsAt(const std::string& hostPort);

}  // namespace lanxi
