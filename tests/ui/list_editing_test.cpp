// The boxes under a list that edit its current row, as the rule list and the keyword editor
// use them, driven without a window around them.

#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <vector>

#include "ui/list_editing.h"

namespace lanxi::ui {
namespace {

class ListEditingTest : public ::testing::Test {
protected:
    explicit ListEditingTest(int columns = 3) {
        model.setColumnCount(columns);
        QList<QLineEdit*> list;
        for (int column = 0; column < columns; ++column) list.append(boxes.emplace_back(new QLineEdit(&view)));
        editor = new BoundRowEditor(&view, &model, list, &view);
        changes = std::make_unique<QSignalSpy>(editor, &BoundRowEditor::changed);
        // A copy kept from the one-by-one changes alone, as the keyword library's in the core.
        QObject::connect(editor, &BoundRowEditor::cellChanged, &view,
                         [this](int row, int column, const QString& text) { copy[row][column] = text; });
        QObject::connect(editor, &BoundRowEditor::rowAdded, &view,
                         [this](const QStringList& cells) { copy.push_back(cells); });
        QObject::connect(editor, &BoundRowEditor::rowDeleted, &view,
                         [this](int row) { copy.erase(copy.begin() + row); });
    }
    void TearDown() override { EXPECT_EQ(copy, editor->Rows()); }

    void SetRows(const std::vector<QStringList>& rows) {
        editor->SetRows(rows);
        copy = rows;
    }

    // As a person types: textEdited, which setText alone does not send.
    void Type(int column, const QString& text) {
        boxes[column]->setText(text);
        Q_EMIT boxes[column]->textEdited(text);
    }
    void Select(int row) {
        view.selectionModel()->setCurrentIndex(model.index(row, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QStringList Boxes() const {
        QStringList texts;
        for (QLineEdit* box : boxes) texts.append(box->text());
        return texts;
    }

    QTreeView view;
    QStandardItemModel model;
    std::vector<QLineEdit*> boxes;
    BoundRowEditor* editor = nullptr;
    std::unique_ptr<QSignalSpy> changes;
    std::vector<QStringList> copy;
};

const QStringList kRulePlaceholders{QStringLiteral("群号"), QStringLiteral("成员"), QStringLiteral("理由")};

TEST_F(ListEditingTest, AddEditAndDeleteFollowTheCurrentRow) {
    editor->Add(kRulePlaceholders, true);
    editor->Add(kRulePlaceholders, true);
    EXPECT_EQ(editor->CurrentRow(), -1);
    Type(0, "nothing current");  // changes no row
    EXPECT_EQ(editor->Rows(), (std::vector<QStringList>(2, kRulePlaceholders)));

    Select(1);
    Type(0, "123");
    Type(2, "");
    EXPECT_EQ(editor->Rows()[0], kRulePlaceholders);
    EXPECT_EQ(editor->Rows()[1], (QStringList{"123", "成员", ""}));

    SetRows({{"1", "a", "x"}, {"2", "b", "y"}, {"3", "c", "z"}, {"4", "d", "w"}, {"5", "e", "v"}});
    Select(2);
    editor->DeleteCurrent();
    EXPECT_EQ(editor->CurrentRow(), 1);
    EXPECT_EQ(Boxes(), (QStringList{"2", "b", "y"}));

    SetRows({{"only", "m", "r"}});
    Select(0);
    editor->DeleteCurrent();
    EXPECT_TRUE(editor->Rows().empty());
    EXPECT_EQ(editor->CurrentRow(), -1);
    EXPECT_EQ(Boxes(), (QStringList{"", "", ""}));
    changes->clear();
    editor->DeleteCurrent();  // nothing current: nothing happens
    EXPECT_EQ(changes->count(), 0);
}

TEST_F(ListEditingTest, AddingWhatWasTypedOverASelectedRuleKeepsThatRule) {
    SetRows({{"1", "a", "x"}, {"2", "b", "y"}});
    Select(0);
    Type(0, "9");
    editor->Add(kRulePlaceholders, true);
    EXPECT_EQ(editor->Rows(), (std::vector<QStringList>{{"1", "a", "x"}, {"2", "b", "y"}, {"9", "a", "x"}}));
    EXPECT_EQ(editor->CurrentRow(), 2);  // the boxes now edit the new row
    Type(1, "z");
    EXPECT_EQ(editor->Rows()[2], (QStringList{"9", "z", "x"}));
    EXPECT_EQ(editor->Rows()[0], (QStringList{"1", "a", "x"}));
}

class KeywordListEditingTest : public ListEditingTest {
protected:
    KeywordListEditingTest() : ListEditingTest(2) {}
    void Add() { editor->Add({QStringLiteral("-关键词-"), QStringLiteral("-回复-")}, false); }
};

TEST_F(KeywordListEditingTest, EveryChangeIsSignalledAndOnlyAChange) {
    SetRows({{"a", "1"}, {"b", "2"}});
    Select(0);
    changes->clear();
    Type(0, "a");  // the same text is no change
    EXPECT_EQ(changes->count(), 0);
    Type(0, "ab");
    EXPECT_EQ(changes->count(), 1);
    EXPECT_EQ(editor->Rows()[0], (QStringList{"ab", "1"}));

    SetRows({{"a", "1"}, {"b", "2"}});
    changes->clear();
    editor->DeleteCurrent();  // no row current after a fill
    EXPECT_EQ(changes->count(), 0);
    Select(0);
    editor->DeleteCurrent();
    EXPECT_EQ(changes->count(), 1);
    EXPECT_EQ(editor->CurrentRow(), 0);  // the new first row
    EXPECT_EQ(Boxes(), (QStringList{"b", "2"}));

    // Adding takes the boxes' texts, or a placeholder for an empty one.
    SetRows({});
    Type(0, "b");
    Type(1, "2");
    Add();
    Type(0, "");
    Type(1, "");
    Add();
    EXPECT_EQ(editor->Rows(), (std::vector<QStringList>{{"b", "2"}, {"-关键词-", "-回复-"}}));
    EXPECT_EQ(changes->count(), 3);
}

}  // namespace
}  // namespace lanxi::ui
