#include "login/remembered_account.h"

#include <sys/stat.h>

#include "foundation/files.h"
#include "foundation/text.h"

namespace lanxi {

std::string RememberedAccountFile(const std::string& folder) { return folder + "岚汐配置文件/qq.ini"; }

RememberedLogin ReadRememberedAccount(const std::string& gbkPath) {
    // A few dozen bytes when written by the robot; anything but a small regular file counts
    // as no file.
    std::string content;
    RememberedLogin login;
    if (!ReadWholeFile(gbkPath, content, 64 * 1024).ok || content.empty()) return login;
    login.Account = TextBetweenEx(content, "号码：", "结束");
    login.Password = TextBetweenEx(content, "密码：", "结束");
    return login;
}

bool WriteRememberedAccount(const std::string& gbkPath, std::string_view account) {
    if (auto slash = gbkPath.rfind('/'); slash != std::string::npos)
        ::mkdir(DiskName(gbkPath.substr(0, slash)).c_str(), 0755);  // an existing folder is fine
    return ReplaceFileAtomically(gbkPath, std::string("号码：") + std::string(account) + "结束").ok;
}

}  // namespace lanxi
