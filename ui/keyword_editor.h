#pragma once
// The keyword library editor: created hidden with the main window, shown by its button, hidden again by its
// close box. Its controls come with the secondary windows' work.

#include <QWidget>
#include <memory>

namespace Ui {
class KeywordEditor;
}

namespace lanxi::ui {

class KeywordEditor : public QWidget {
    Q_OBJECT
public:
    explicit KeywordEditor(QWidget* parent = nullptr);
    ~KeywordEditor() override;

private:
    std::unique_ptr<Ui::KeywordEditor> m_ui;
};

}  // namespace lanxi::ui
