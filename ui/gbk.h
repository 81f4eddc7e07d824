#pragma once
// The one place where the core's GBK texts meet Qt's strings. QStringDecoder cannot decode
// GBK on every Qt build, so the core's own converter does the work.

#include <QString>
#include <string>

#include "foundation/charsets.h"

namespace lanxi::ui {

inline QString FromGbk(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }
inline std::string ToGbk(const QString& text) { return Utf8ToGbk(text.toStdString()); }
// A multi-line box's text with the line breaks the core keeps: CR LF.
inline std::string ToGbkCrLf(const QString& text) {
    QString crlf = text;
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return ToGbk(crlf);
}

}  // namespace lanxi::ui
