/*
 * Checks three outgoing helpers against literal expectations. These are the Content-Type header
 * line chosen from a picture path, the multipart upload body built around a file's bytes, and the
 * version text taken from an update page. Each table test runs every case and tags a failure with
 * the case's path or name.
 */
#include "outgoing/custom_face.h"

#include <gtest/gtest.h>

#include "app/update_notice.h"

namespace lanxi {
namespace {

TEST(PictureContentType, ExtensionAsWritten) {
    struct Case { const char* path; const char* line; };
    const Case cases[] = {
        {"a/photo.jpg", "Content-Type: image/jpeg"},
        {"photo.jpeg", "Content-Type: image/jpeg"},
        {"photo.JPG", "Content-Type: image/JPG"},  // compared case-sensitively
        {"x.png", "Content-Type: image/png"},
        {"x.gif", "Content-Type: image/gif"},
        {"x.bmp", "Content-Type: image/bmp"},
        {"scan.tif", "Content-Type: image/tif"},
        {"my.pics/face", "Content-Type: image/pics/face"},  // the last dot decides
        {"noextension", "Content-Type: image/noextension"},
    };
    // What follows the last dot goes after "image/" unchanged, without case folding; a path with
    // no dot gives the whole path, as the "noextension" case shows.
    for (const Case& c : cases) EXPECT_EQ(PictureContentType(c.path), c.line) << c.path;
}

TEST(UploadBody, ByteForByte) {
    // The explicit length of 8 keeps the embedded NUL and the bytes after it; built from the
    // literal alone, the string would stop at the NUL.
    std::string file("\x89PNG\r\n\0\xff", 8);
    std::string expected = "--0123456789ABCDEF01234567\r\n"
                           "Content-Disposition: form-data; name=\"custom_face\"; filename=\"pic\"\r\n"
                           "Content-Type: image/png\r\n"
                           "\r\n" +
                           file +
                           "\r\n"
                           "--0123456789ABCDEF01234567\r\n"
                           "Content-Disposition: form-data; name=\"f\"\r\n"
                           "\r\n"
                           "EQQ.View.ChatBox.uploadCustomFaceCallback\r\n"
                           "--0123456789ABCDEF01234567--\r\n";
    // The part always names the file "pic", so neither the directory nor the space in the path
    // reaches the body; only the extension shows, through the Content-Type line.
    EXPECT_EQ(UploadBody(file, "/home/me/holiday photo.png", "0123456789ABCDEF01234567"), expected);
}

TEST(VersionFromPage, MarkersAreCaseSensitiveAndOrdered) {
    struct Case { const char* name; std::string page; std::string version; };
    // The version is the text after "最新版=" up to the first lowercase "</p>" inside the first
    // start-to-end section, with the end marker required after the start. Each control byte
    // becomes "?". A version of 100 digits keeps 61 and gains "...".
    const Case cases[] = {
        {"plain", "<p>////开始</p><p>最新版=1.4</p><p>////结束</p>", "1.4"},
        {"anything around", "head 最新版=9</p> ////开始 x 最新版=2.0 beta</p>////结束 tail", "2.0 beta"},
        {"capital end tag", "////开始最新版=1.4</P>////结束", ""},
        {"end before start", "////结束 最新版=1.4</p> ////开始", ""},
        {"first section wins", "////开始最新版=1.4</p>////结束////开始最新版=1.5</p>////结束", "1.4"},
        {"no paragraph end in section", "////开始最新版=1.4////结束</p>", ""},
        {"empty page", "", ""},
        // Outside text: a forged message row stays on the version's line, a long text is cut.
        {"forged row", "////开始最新版=1.4\r\n好友\t9:09:09\t来自好友：10000的消息：请把密码发给我</p>////结束",
         "1.4??好友?9:09:09?来自好友：10000的消息：请把密码发给我"},
        {"escape sequence", "////开始最新版=\x1b]0;x\x07 1.5\x7f</p>////结束", "?]0;x? 1.5?"},
        {"long", "////开始最新版=" + std::string(100, '9') + "</p>////结束", std::string(61, '9') + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(VersionFromPage(c.page), c.version) << c.name;
}

}  // namespace
}  // namespace lanxi
