/*
 * Stores text only for columns 1 and 2 of each row, while column 0 is worked out from the row
 * index. SetRows rebuilds the list with a model reset, and SetCell then fills single cells,
 * sending dataChanged for each one. A row or column out of range is ignored by SetCell and reads
 * back as empty through Cell.
 */
#include "ui/contact_list_model.h"

namespace lanxi::ui {

ContactListModel::ContactListModel(const QString& nameHeader, QObject* parent)
    : QAbstractTableModel(parent), m_nameHeader(nameHeader) {}

void ContactListModel::SetRows(int rows) {
    beginResetModel();
    // A negative count gives an empty list; every row starts with both stored cells empty.
    m_cells.assign(static_cast<std::size_t>(std::max(rows, 0)), {});
    endResetModel();
}

void ContactListModel::SetCell(int row, int column, const QString& text) {
    // Only columns 1 and 2 are stored; column 0 cannot be set.
    if (row < 0 || row >= rowCount() || column < 1 || column > 2) return;
    m_cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - 1)] = text;
    QModelIndex changed = index(row, column);
    Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
}

QString ContactListModel::Cell(int row, int column) const { return data(index(row, column), Qt::DisplayRole).toString(); }

int ContactListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_cells.size());
}

int ContactListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // The accessible text is the same as the displayed text.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    // Row 0 shows "1", row 4 shows "5".
    if (index.column() == 0) return QString::number(index.row() + 1);
    return m_cells[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column() - 1)];
}

QVariant ContactListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: return QStringLiteral("ID");
    case 1: return QStringLiteral("QQ");
    case 2: return m_nameHeader;
    default: return {};
    }
}

}  // namespace lanxi::ui
