/*
 * Converts the core's GBK strings to QString and back by way of UTF-8.
 */
#include "ui/qt_text.h"

#include "foundation/text.h"

namespace lanxi::ui {

QString FromGbk(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

std::string ToGbk(const QString& text) { return Utf8ToGbk(text.toStdString()); }

std::string ToGbkCrLf(const QString& text) {
    QString crlf = text;
    // CR LF becomes LF first, so existing pairs are not doubled into CR CR LF.
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return ToGbk(crlf);
}

}  // namespace lanxi::ui
