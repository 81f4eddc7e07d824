#pragma once
// "config/system.ini": what the port adds to the settings: the hosts of the web service, the
// power-off and game-launcher commands and the game assistant's statistics file. Same profile
// rules as the other settings files; every key is optional.

#include <string>

#include "foundation/endpoints.h"

namespace lanxi {

struct SystemConfig {
    lanxi::Endpoints Endpoints;    // 服务器: the hosts of the web service
    std::string PowerOffCommand;   // 系统/关机命令
    std::string LauncherCommand;   // 系统/启动游戏命令
    std::string StatisticsFile;    // 系统/统计文件 (GBK path)
    std::string ConsoleAddress;    // 系统/控制台地址: "[HOST:]PORT" of the web console; empty: none
    int PluginTimeLimitMs = 2000;  // 系统/插件时限毫秒: how long a message waits for the plugins
    int PluginMemoryMb = 1024;     // 系统/插件内存兆字节: the plugin helper's address-space limit
    int DeadSessionSeconds = 60;   // 系统/断线提示秒: failing polls for this long are shown
    int RepliesPerMinute = 20;  // 系统/每分钟回复上限: answers per conversation and minute, 0: no reply guard
};

// Missing file, missing key or empty value: the default of that key.
SystemConfig ReadSystemConfig(const std::string& gbkPath);
SystemConfig SystemConfigFromText(const std::string& bytes);
SystemConfig DefaultSystemConfig();

}  // namespace lanxi
