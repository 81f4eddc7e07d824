/*
 * Binds a tree view's current row to a set of line edits, one per model column: choosing a row
 * copies its cells into the boxes, and typing into a box writes straight into that row's cell.
 * Each model change is reported twice, first as cellChanged, rowAdded or rowDeleted and then as
 * changed. m_typed and m_selectedAsSelected, both reset by ShowRow, let Add tell a freshly typed
 * pair from edits to the selected row and undo those edits before appending.
 */
#include "ui/list_editing.h"

#include <QItemSelectionModel>
#include <QSignalBlocker>

namespace lanxi::ui {

BoundRowEditor::BoundRowEditor(QTreeView* view, QStandardItemModel* model, QList<QLineEdit*> boxes, QObject* parent)
    : QObject(parent), m_view(view), m_model(model), m_boxes(std::move(boxes)) {
    // The model must be set before the connect below, because setModel gives the view a new
    // selection model.
    m_view->setModel(m_model);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { CurrentChanged(); });
    // textEdited fires only for the person's typing, not for setText, so ShowRow filling the boxes
    // never comes back through BoxEdited.
    for (int column = 0; column < m_boxes.size(); ++column)
        connect(m_boxes[column], &QLineEdit::textEdited, this,
                [this, column](const QString& text) { BoxEdited(column, text); });
}

int BoundRowEditor::CurrentRow() const {
    QModelIndex current = m_view->selectionModel()->currentIndex();
    // -1 stands for no current row; every caller checks for it.
    return current.isValid() ? current.row() : -1;
}

void BoundRowEditor::SetRows(const std::vector<QStringList>& rows) {
    // Rebuilding emits none of the per-change signals; a copy kept elsewhere must be loaded on its
    // own.
    m_model->removeRows(0, m_model->rowCount());
    for (const QStringList& cells : rows) {
        QList<QStandardItem*> items;
        for (int column = 0; column < m_model->columnCount(); ++column)
            items.append(new QStandardItem(column < cells.size() ? cells[column] : QString()));
        m_model->appendRow(items);
    }
    m_view->selectionModel()->clearCurrentIndex();
    m_view->selectionModel()->clearSelection();
    // Clearing the current index gives CurrentChanged row -1, which leaves the boxes alone, so
    // they are emptied here.
    ShowRow(-1);
}

std::vector<QStringList> BoundRowEditor::Rows() const {
    std::vector<QStringList> rows;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < m_model->columnCount(); ++column) cells.append(m_model->item(row, column)->text());
        rows.push_back(cells);
    }
    return rows;
}

void BoundRowEditor::ShowRow(int row) {
    // With row -1 the snapshot stays empty.
    m_selectedAsSelected.clear();
    for (int column = 0; column < m_boxes.size(); ++column) {
        QString text = row >= 0 ? m_model->item(row, column)->text() : QString();
        if (row >= 0) m_selectedAsSelected.append(text);
        m_boxes[column]->setText(text);
    }
    // A fresh selection counts as untyped, so Add will not take these texts as a typed pair.
    m_typed = false;
}

void BoundRowEditor::CurrentChanged() {
    int row = CurrentRow();
    // The boxes follow a selected row; with no row current they keep what was typed.
    if (row >= 0) ShowRow(row);
}

void BoundRowEditor::BoxEdited(int column, const QString& text) {
    // Set even with no current row: text typed then stays only in the boxes, for Add to pick up.
    m_typed = true;
    int row = CurrentRow();
    if (row < 0) return;
    QStandardItem* cell = m_model->item(row, column);
    // An unchanged text emits nothing, keeping changed() to real changes.
    if (cell->text() == text) return;
    cell->setText(text);
    Q_EMIT cellChanged(row, column, text);
    Q_EMIT changed();
}

void BoundRowEditor::Add(const QStringList& placeholders, bool freshIsPlaceholders) {
    QStringList cells;
    // With freshIsPlaceholders false, as the keyword editor passes, the boxes are always used;
    // with true and no typing, every cell takes its placeholder.
    const bool useBoxes = m_typed || !freshIsPlaceholders;
    for (int column = 0; column < m_boxes.size(); ++column) {
        QString typed = m_boxes[column]->text();
        cells.append(useBoxes && !typed.isEmpty() ? typed : placeholders.value(column));
    }
    const int selected = CurrentRow();
    // Typing with a row current was overwriting that row; its snapshot is put back, each differing
    // cell reported before rowAdded so a copy elsewhere sees the same order.
    const bool restore = m_typed && selected >= 0;
    if (restore) {
        for (int column = 0; column < m_boxes.size(); ++column) {
            QStandardItem* cell = m_model->item(selected, column);
            const QString before = m_selectedAsSelected.value(column);
            if (cell->text() == before) continue;
            cell->setText(before);
            Q_EMIT cellChanged(selected, column, before);
        }
    }
    QList<QStandardItem*> items;
    for (const QString& text : cells) items.append(new QStandardItem(text));
    m_model->appendRow(items);
    Q_EMIT rowAdded(cells);
    // Without a restore the current row is left as it was.
    if (restore) {
        // The boxes hold the new pair: make its row the one they edit.
        QModelIndex added = m_model->index(m_model->rowCount() - 1, 0);
        // Making the new row current calls ShowRow through CurrentChanged, which refills the boxes
        // from it and resets m_typed.
        m_view->selectionModel()->setCurrentIndex(added, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    Q_EMIT changed();
}

void BoundRowEditor::DeleteCurrent() {
    int row = CurrentRow();
    if (row < 0) return;
    {
        // The removal moves the current index on its own; the row before is chosen below.
        QSignalBlocker block(m_view->selectionModel());
        // Blocked so CurrentChanged does not show the row the removal lands on before the choice
        // below.
        m_model->removeRow(row);
    }
    if (m_model->rowCount() == 0) {
        m_view->selectionModel()->clearCurrentIndex();
        ShowRow(-1);
    } else {
        // Deleting row 3 selects row 2; deleting row 0 selects the new row 0.
        int next = row > 0 ? row - 1 : 0;
        m_view->selectionModel()->setCurrentIndex(m_model->index(next, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Called directly because setCurrentIndex emits nothing when the removal already left that
        // index current.
        ShowRow(next);
    }
    // The number is that of the removed row, sent after the new current row is shown.
    Q_EMIT rowDeleted(row);
    Q_EMIT changed();
}

}  // namespace lanxi::ui
