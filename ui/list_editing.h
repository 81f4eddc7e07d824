#pragma once
// The edit boxes under a list that show and edit its current row (the keyword editor's list
// and the settings window's rule list). Typing into a box changes the current row as it is
// typed; but a pair typed there and then added with 添加 goes into a new row, and the
// selected row gets back what it held when it was selected, so adding never destroys it.

#include <vector>

#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStandardItemModel>
#include <QStringList>
#include <QTreeView>

namespace lanxi::ui {

class BoundRowEditor : public QObject {
    Q_OBJECT
public:
    // One box per column of `model`, shown in `view`.
    BoundRowEditor(QTreeView* view, QStandardItemModel* model, QList<QLineEdit*> boxes, QObject* parent = nullptr);

    int CurrentRow() const;
    void SetRows(const std::vector<QStringList>& rows);  // no row current, boxes emptied
    std::vector<QStringList> Rows() const;

    // 添加: appends `typedOrPlaceholders` (the boxes' texts, each empty one replaced by the
    // placeholder of its column) when a pair was typed since the last selection, else
    // `fresh`. A selected row that the typing changed gets its texts back and the new row
    // becomes current; otherwise the current row does not change.
    void Add(const QStringList& placeholders, bool freshIsPlaceholders);
    // 删除: the row before becomes current (row 0 when the first went), boxes follow.
    void DeleteCurrent();

Q_SIGNALS:
    void changed();  // a row was added or deleted, or a cell took a different text
    // The same changes one at a time, for a copy of the rows kept elsewhere; each comes
    // before its changed().
    void cellChanged(int row, int column, const QString& text);
    void rowAdded(const QStringList& cells);
    void rowDeleted(int row);

private:
    void CurrentChanged();
    void BoxEdited(int column, const QString& text);
    void ShowRow(int row);

    QTreeView* m_view;
    QStandardItemModel* m_model;
    QList<QLineEdit*> m_boxes;
    QStringList m_selectedAsSelected;  // the current row's texts when it became current
    bool m_typed = false;             // a box was typed into since the last selection
};

}  // namespace lanxi::ui
