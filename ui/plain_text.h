#pragma once
// Outside text (from the service, from plugins) for widgets that read any text that looks
// like markup as rich text, such as tooltips: escaped and wrapped, so that "<b>" shows as the
// three characters it is and line breaks stay.

#include <QString>

namespace lanxi::ui {

inline QString PlainToolTip(const QString& text) {
    if (text.isEmpty()) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace lanxi::ui
