#pragma once
// Every message box and question of the desktop goes through here, so that tests can answer
// them from a queue instead of a person clicking.

#include <QList>
#include <QPointer>
#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace lanxi::ui {

class MessageBox {
public:
    enum class Answer { Ok, Cancel };
    struct Asked {
        QString caption;
        QString text;
        QPointer<QWidget> parent;  // the window the box was shown over
    };

    // A box with an OK button.
    static void Information(QWidget* parent, const QString& caption, const QString& text);
    // OK and Cancel; true for OK.
    static bool OkCancel(QWidget* parent, const QString& caption, const QString& text);

    // Test mode: no box is shown; each box takes the next queued answer, OK when none is left.
    static void SetTestMode(bool on);
    static void SetNextAnswer(Answer answer);
    // Every box shown or answered since the last call, oldest first; clears the record.
    static QList<Asked> TakeAsked();

    // The box as it is shown (tests look at it without showing it). Its text is plain text:
    // it often carries what came from the service.
    static std::unique_ptr<QMessageBox> Build(QWidget* parent, const QString& caption, const QString& text,
                                              bool withCancel);

private:
    static Answer Show(QWidget* parent, const QString& caption, const QString& text, bool withCancel);
};

}  // namespace lanxi::ui
