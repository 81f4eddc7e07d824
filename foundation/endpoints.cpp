#include "foundation/endpoints.h"

namespace lanxi {

Endpoints DefaultEndpoints() {
    Endpoints e;
    e.Login = "ptlogin2.qq.com";
    e.Captcha = "captcha.qq.com";
    e.Channel = "d.web2.qq.com";
    e.Contact = "s.web2.qq.com";
    e.Avatar = "face1.web.qq.com";
    e.GroupAdmin = "qun.qq.com";
    e.WebClient = "web2.qq.com";
    e.Upload = "up.web2.qq.com";
    e.UpdatePage = "http://lanxi.sourceforge.io/update.html";
    e.Forum = "http://lanxi.sourceforge.io/forum/";
    e.ForumIntro = "http://lanxi.sourceforge.io/forum/intro.html";
    return e;
}

Endpoints EndpointsAt(const std::string& hostPort) {
    Endpoints e;
    e.Login = e.Captcha = e.Channel = e.Contact = e.Avatar = e.GroupAdmin = e.WebClient = e.Upload = hostPort;
    // The pages keep the paths of the default addresses, so the stand-in serves them as they are.
    e.UpdatePage = "http://" + hostPort + "/update.html";
    e.Forum = "http://" + hostPort + "/forum/";
    e.ForumIntro = "http://" + hostPort + "/forum/intro.html";
    return e;
}

}  // namespace lanxi
