#include "ui/keyword_editor.h"

#include "ui/window_effects.h"
#include "ui_keyword_editor.h"

namespace lanxi::ui {

KeywordEditor::KeywordEditor(QWidget* parent) : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::KeywordEditor>()) {
    m_ui->setupUi(this);
    setWindowOpacity(kWindowOpacity);
}

KeywordEditor::~KeywordEditor() = default;

}  // namespace lanxi::ui
