/*
 * Holds the input rules of the settings window and the keyword editor's list model. The leave
 * rules upper-case and check the colour, bound the reply chance, and turn blacklist line breaks
 * into commas; ApplyLeaveRules runs all three on a form. KeywordListModel shows either a shared
 * list or its own copy. It copies the shared list only on the first real edit, so the shared rows
 * are never written through it.
 */
#include "settings/settings_form.h"

#include "foundation/text.h"
#include "foundation/numbers.h"

namespace lanxi {

void SettingsForm::SetRandomColour(bool ticked) {
    UseRandomColour = ticked;
    ColourEditable = !ticked;
}

std::string ColourWhileTyping(std::string_view text) { return text.empty() ? "0" : std::string(text); }

std::string ColourOnLeave(std::string_view text) {
    std::string upper(text);
    // Only single-byte letters change: the second byte of a Chinese character may be a letter.
    for (std::size_t pos = 0; pos < upper.size();) {
        std::size_t width = GbkCharLength(upper, pos);
        if (width == 1 && upper[pos] >= 'a' && upper[pos] <= 'z') upper[pos] = static_cast<char>(upper[pos] - 'a' + 'A');
        // A width of 0 still moves on by one byte, so the loop always ends.
        pos += width == 0 ? 1 : width;
    }
    // Six hexadecimal digits or white: the colour goes unencoded into every message body.
    bool hex = upper.size() == 6;
    for (char c : upper) hex = hex && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    // For example, "c71585" becomes "C71585", while "#C715" or "GGGGGG" becomes "FFFFFF".
    return hex ? upper : "FFFFFF";
}

std::string ChanceOnLeave(std::string_view text) {
    long long chance = LeadingInteger(text);
    // For example, "50" stays "50", while "0", "-3" or "150" become "100".
    return chance <= 0 || chance > 100 ? "100" : std::to_string(chance);
}

std::string BlacklistOnLeave(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        // CR LF counts as one break, and a lone CR or LF as one each, so "1\r\n2\n3" becomes
        // "1,2,3". Blank lines leave adjacent commas.
        if (text[pos] == '\r') {
            if (pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
            out += ',';
        } else if (text[pos] == '\n') {
            out += ',';
        } else {
            out += text[pos];
        }
    }
    return out;
}

std::string WithoutLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

void ApplyLeaveRules(SettingsForm& form) {
    form.Colour = ColourOnLeave(form.Colour);
    form.ReplyChance = ChanceOnLeave(form.ReplyChance);
    form.Blacklist = BlacklistOnLeave(form.Blacklist);
}

// --- keyword list --------------------------------------------------------------------------

void KeywordListModel::Fill(std::vector<ReplyPair> rows) {
    // Dropping the shared rows first makes Rows() read m_rows again.
    m_shared.reset();
    m_rows = std::move(rows);
    m_unsaved = false;
}

void KeywordListModel::FillShared(std::shared_ptr<const std::vector<ReplyPair>> rows) {
    // Clears the own rows and Unsaved, then lets Rows() read the shared list.
    Fill({});
    m_shared = std::move(rows);
}

void KeywordListModel::MarkSaved(std::shared_ptr<const std::vector<ReplyPair>> rows) {
    m_rows.clear();
    // The saved rows now live in the shared list, so the copy's memory is released.
    m_rows.shrink_to_fit();
    m_shared = std::move(rows);
    m_unsaved = false;
}

std::vector<ReplyPair>& KeywordListModel::Own() {
    if (m_shared) {
        m_rows = *m_shared;
        m_shared.reset();
    }
    return m_rows;
}

void KeywordListModel::SetCell(std::size_t row, int column, std::string text) {
    // Checking through Rows() before calling Own() keeps an out-of-range or unchanged edit from
    // copying the shared list.
    if (row >= Rows().size()) return;
    const ReplyPair& pair = Rows()[row];
    if ((column == 0 ? pair.keyword : pair.reply) == text) return;
    ReplyPair& owned = Own()[row];
    (column == 0 ? owned.keyword : owned.reply) = std::move(text);
    m_unsaved = true;
}

void KeywordListModel::Append(ReplyPair pair) {
    Own().push_back(std::move(pair));
    m_unsaved = true;
}

void KeywordListModel::Erase(std::size_t row) {
    if (row >= Rows().size()) return;
    std::vector<ReplyPair>& rows = Own();
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
    m_unsaved = true;
}

}  // namespace lanxi
