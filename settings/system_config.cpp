/*
 * Builds the system configuration from profile text by starting from DefaultSystemConfig and
 * letting each present key override its default. Text keys override only when non-empty, and
 * number keys only when they parse as short decimal digits. ReadSystemConfig reads the file and
 * hands whatever bytes it got to SystemConfigFromText, so empty text, from a missing file or a
 * failed read, yields every default unchanged.
 */
#include "settings/system_config.h"

#include "foundation/files.h"
#include "platform/special_folder.h"
#include "settings/profile.h"

namespace lanxi {

SystemConfig DefaultSystemConfig() {
    SystemConfig config;
    config.Endpoints = DefaultEndpoints();
    config.PowerOffCommand = "systemctl poweroff";
    config.LauncherCommand = "wine \"D:\\SDGundam\\GUpdate_CHINA.exe\"";
    config.StatisticsFile = SpecialFolder(8) + "青羚/总计数据.DAT";
    return config;
}

SystemConfig SystemConfigFromText(const std::string& bytes) {
    Profile profile = Profile::Parse(bytes);
    SystemConfig config = DefaultSystemConfig();
    // An empty value counts as absent, so a line such as "关机命令=" cannot clear a command to empty;
    // ConsoleAddress, whose default is already empty, stays empty either way.
    auto take = [&](const char* section, const char* key, std::string& target) {
        std::optional<std::string> value = profile.Get(section, key);
        if (value && !value->empty()) target = *value;
    };
    Endpoints& e = config.Endpoints;
    take("服务器", "登录服务器", e.Login);
    take("服务器", "验证码服务器", e.Captcha);
    take("服务器", "通道服务器", e.Channel);
    take("服务器", "联系人服务器", e.Contact);
    take("服务器", "头像服务器", e.Avatar);
    take("服务器", "群管服务器", e.GroupAdmin);
    take("服务器", "网页客户端", e.WebClient);
    take("服务器", "上传服务器", e.Upload);
    take("服务器", "更新页面", e.UpdatePage);
    take("服务器", "论坛", e.Forum);
    take("服务器", "论坛介绍", e.ForumIntro);
    take("系统", "关机命令", config.PowerOffCommand);
    take("系统", "启动游戏命令", config.LauncherCommand);
    take("系统", "统计文件", config.StatisticsFile);
    take("系统", "控制台地址", config.ConsoleAddress);
    // A number of 1 (0 too where `zeroAllowed`) to 86400000; anything else keeps the default.
    auto takeNumber = [&](const char* section, const char* key, int& target, bool zeroAllowed = false) {
        std::optional<std::string> value = profile.Get(section, key);
        // Eight characters at most keeps the number below 100000000, so the int cannot overflow:
        // "86400000" passes and "123456789" is ignored. A sign, space or any other non-digit also
        // leaves the default.
        if (!value || value->empty() || value->size() > 8) return;
        int number = 0;
        for (char c : *value) {
            if (c < '0' || c > '9') return;
            number = number * 10 + (c - '0');
        }
        // Only RepliesPerMinute passes `zeroAllowed`, so "0" turns the reply guard off there,
        // while "0" for the other three keys leaves their defaults.
        if (number > 0 || zeroAllowed) target = number;
    };
    takeNumber("系统", "插件时限毫秒", config.PluginTimeLimitMs);
    takeNumber("系统", "插件内存兆字节", config.PluginMemoryMb);
    takeNumber("系统", "断线提示秒", config.DeadSessionSeconds);
    takeNumber("系统", "每分钟回复上限", config.RepliesPerMinute, true);
    return config;
}

SystemConfig ReadSystemConfig(const std::string& gbkPath) {
    std::string bytes;
    (void)ReadWholeFile(gbkPath, bytes);
    return SystemConfigFromText(bytes);
}

}  // namespace lanxi
