#pragma once
// The rows of the friend or group list: three columns (ID, QQ, nickname or name), row
// numbers set when the list is rebuilt, the other cells filled in later row by row.

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <vector>

namespace lanxi::ui {

class ContactListModel : public QAbstractTableModel {
public:
    // `nameHeader` is "昵称" for friends and "名称" for groups.
    ContactListModel(const QString& nameHeader, QObject* parent = nullptr);

    // `rows` rows numbered from 1 in column 0, the other cells empty.
    void SetRows(int rows);
    // A cell of an existing row; a row beyond the list changes nothing.
    void SetCell(int row, int column, const QString& text);
    QString Cell(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString m_nameHeader;
    std::vector<std::array<QString, 2>> m_cells;  // columns 1 and 2; column 0 is the row number
};

}  // namespace lanxi::ui
