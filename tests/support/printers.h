#pragma once
// Readable failures: GBK bytes are shown hex-escaped by GoogleTest's string printer.

#include <ostream>

#include <gtest/gtest.h>

#include "settings/tables.h"

namespace lanxi {

inline void PrintTo(const ReplyPair& pair, std::ostream* out) {
    *out << "{" << ::testing::PrintToString(pair.keyword) << ", " << ::testing::PrintToString(pair.reply) << "}";
}

inline void PrintTo(const GroupRule& rule, std::ostream* out) {
    *out << "{" << ::testing::PrintToString(rule.groups) << ", " << ::testing::PrintToString(rule.members) << ", "
         << ::testing::PrintToString(rule.reason) << "}";
}

}  // namespace lanxi
