/*
 * Answers modal dialogs from a timer, which keeps firing inside the nested event loop while exec()
 * blocks the test. poll() picks the active modal dialog and marks it; answer() records what it
 * showed, then closes it with the next scripted answer or holds it open.
 */
#include "modaldriver.h"

#include "direxistdialog.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

ModalDriver::ModalDriver(QList<bool> answers)
    : m_answers(std::move(answers))
{
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start(5);
}

void ModalDriver::setAnswers(const QList<bool> &answers)
{
    m_answers = answers;
}

QStringList ModalDriver::kinds() const
{
    QStringList kinds;
    for (const Seen &seen : m_seen)
        kinds.append(seen.kind);
    return kinds;
}

void ModalDriver::poll()
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible())
        return;
    // A dialog left open that comes back on top, once others over it have
    // closed, is finally rejected; it counts once.
    if (dialog->property("modalDriverSeen").toBool()) {
        // A last record of another kind shows that a dialog has opened since the held one was
        // recorded.
        if (dialog == m_heldOpen && m_seen.last().kind != m_leftOpen)
            dialog->reject();
        return;
    }
    // Set before answering, so a dialog polled again while still active gets neither a second
    // record nor a second answer.
    dialog->setProperty("modalDriverSeen", true);
    answer(dialog);
}

void ModalDriver::answer(QDialog *dialog)
{
    Seen seen{QString::fromLatin1(dialog->metaObject()->className()), QString(), false, false};
    if (auto *notice = qobject_cast<direxistdialog *>(dialog)) {
        seen.kind += dialog->findChild<QWidget *>(QStringLiteral("headtitle"))->isVisible() ? QStringLiteral(" 1")
                                                                                            : QStringLiteral(" 0");
        seen.text = notice->notifyText();
    } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        seen.text = box->text();
    }
    if (QWidget *window = dialog->parentWidget()) {
        const QWidget *mask = window->findChild<QWidget *>(QStringLiteral("mask"));
        seen.masked = mask && mask->isVisible() && mask->geometry() == QRect(QPoint(0, 0), window->size());
        for (const QDialog *other : window->findChildren<QDialog *>())
            seen.stacked = seen.stacked || (other != dialog && other->isVisible());
    }
    m_seen.append(seen);
    if (seen.kind == m_leftOpen) {
        m_heldOpen = dialog;
        return;
    }
    // The empty check comes first because takeFirst() needs an item; with {true}, the first dialog
    // is accepted and the second rejected.
    const bool accept = !m_answers.isEmpty() && m_answers.takeFirst();
    if (accept)
        dialog->accept();
    else
        dialog->reject();
}
