#pragma once
// Include from source files (never from a header a Qt front end sees) whose narrow literals
// must be GBK at run time: a target compiled without the GBK execution character set stops
// here instead of sending UTF-8 bytes where the service and the files expect GBK.

// clang-tidy reads the sources with clang, which has no GBK execution character set.
#ifndef LANXI_TIDY
static_assert(sizeof("汉") == 3 && static_cast<unsigned char>("汉"[0]) == 0xBA &&
                  static_cast<unsigned char>("汉"[1]) == 0xBA,
              "this target needs the GBK execution character set (lanxi_gbk_literals in CMake)");
#endif
