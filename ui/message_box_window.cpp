#include "ui/message_box_window.h"

#include "ui/window_effects.h"
#include "ui_message_box_window.h"

namespace lanxi::ui {

MessageBoxWindow::MessageBoxWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::MessageBoxWindow>()) {
    m_ui->setupUi(this);
    setWindowOpacity(kWindowOpacity);
}

MessageBoxWindow::~MessageBoxWindow() = default;

void MessageBoxWindow::AddRow(const QString& label, const QString& time, const QString& line) {
    m_ui->超级列表框1->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{label, time, line}));
}

int MessageBoxWindow::RowCount() const { return m_ui->超级列表框1->topLevelItemCount(); }

}  // namespace lanxi::ui
