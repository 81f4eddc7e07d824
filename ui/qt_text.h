#pragma once
// GBK text of the core to QString and back, at the edge of the desktop front end.

#include <string>

#include <QString>

namespace lanxi::ui {

QString FromGbk(const std::string& gbk);
std::string ToGbk(const QString& text);
// Line breaks of a multi-line box as the core keeps them: CR LF.
std::string ToGbkCrLf(const QString& text);

}  // namespace lanxi::ui
