// Pages: the update page and the forum.

#include "sim/answers.h"

namespace lanxi::sim {

// The version is copied under the lock and the page is built after the lock is released. The
// version is written between the two marker paragraphs as "最新版=" followed by the version.
Answer Server::Impl::UpdatePage(const httplib::Request&) {
    std::string version;
    {
        std::lock_guard guard(lock);
        version = world.latestVersion;
    }
    return Page("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>岚汐挂机助手 更新</title></head>\n<body>\n"
                "<h1>岚汐挂机助手</h1>\n<p>////开始</p><p>最新版=" + version + "</p><p>////结束</p>\n"
                "<p>下载地址和更新说明见论坛。</p>\n</body></html>\n");
}

Answer Server::Impl::ForumPage(const httplib::Request& req) {
    // Any path that contains "intro", such as /forum/intro, gets the introduction heading. Every
    // other forum path gets the forum heading, and the body is the same for both.
    bool intro = req.path.find("intro") != std::string::npos;
    return Page(std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>岚汐论坛</title></head>\n<body>\n<h1>") +
                (intro ? "岚汐挂机助手介绍" : "岚汐论坛") +
                "</h1>\n<p>这里是岚汐的本地论坛页面。</p>\n</body></html>\n");
}

}  // namespace lanxi::sim
