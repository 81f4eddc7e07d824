/*
 * Every information box and OK/Cancel question passes through Show. Show writes the caption, text
 * and parent into one shared record and then does one of two things: it shows a modal QMessageBox
 * built by Build, or in test mode it returns the next queued answer. The test mode flag, the
 * answer queue and the log of asked boxes are all read and changed under the record's mutex.
 */
#include "ui/message_box.h"

#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QQueue>

#include <utility>

namespace lanxi::ui {

namespace {

// The one shared record; the mutex guards the other three fields.
struct Record {
    QMutex mutex;
    bool testMode = false;
    QQueue<MessageBox::Answer> answers;
    QList<MessageBox::Asked> asked;
};

// A function-local static, created on first use.
Record& TheRecord() {
    static Record record;
    return record;
}

}  // namespace

void MessageBox::Information(QWidget* parent, const QString& caption, const QString& text) {
    Show(parent, caption, text, false);
}

bool MessageBox::OkCancel(QWidget* parent, const QString& caption, const QString& text) {
    // True only for Ok; a test answer of Cancel or a box dismissed another way gives false.
    return Show(parent, caption, text, true) == Answer::Ok;
}

void MessageBox::SetTestMode(bool on) {
    QMutexLocker lock(&TheRecord().mutex);
    TheRecord().testMode = on;
    // Turning test mode on or off drops any queued answers, but the log of asked boxes stays.
    TheRecord().answers.clear();
}

void MessageBox::SetNextAnswer(Answer answer) {
    QMutexLocker lock(&TheRecord().mutex);
    TheRecord().answers.enqueue(answer);
}

QList<MessageBox::Asked> MessageBox::TakeAsked() {
    QMutexLocker lock(&TheRecord().mutex);
    // Returns the log and leaves it empty in one locked step.
    return std::exchange(TheRecord().asked, {});
}

MessageBox::Answer MessageBox::Show(QWidget* parent, const QString& caption, const QString& text, bool withCancel) {
    Record& record = TheRecord();
    {
        QMutexLocker lock(&record.mutex);
        // Logged before any answer, so TakeAsked also reports the boxes test mode answered without
        // showing.
        record.asked.append({caption, text, parent});
        // An empty queue answers Ok.
        if (record.testMode) return record.answers.isEmpty() ? Answer::Ok : record.answers.dequeue();
    }
    // The lock is released before exec, whose nested event loop may run more boxes.
    std::unique_ptr<QMessageBox> box = Build(parent, caption, text, withCancel);
    // Anything but Ok, such as Escape or the close box, becomes Cancel.
    return box->exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

std::unique_ptr<QMessageBox> MessageBox::Build(QWidget* parent, const QString& caption, const QString& text,
                                               bool withCancel) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setObjectName(QStringLiteral("消息框"));
    box->setWindowTitle(caption);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setIcon(withCancel ? QMessageBox::Question : QMessageBox::Information);
    box->setStandardButtons(withCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    // Only Cancel is optional; Ok is in the standard buttons in both cases.
    box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    if (withCancel) box->button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    return box;
}

}  // namespace lanxi::ui
