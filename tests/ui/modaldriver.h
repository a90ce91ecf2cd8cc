#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QDialog;

// Answers the modal dialogs of a test as they come up, in order: true
// accepts, false rejects; a dialog beyond the script is rejected. Records
// what each one showed.
class ModalDriver : public QObject
{
    Q_OBJECT
public:
    struct Seen
    {
        QString kind; // class name; direxistdialog with its mode: "direxistdialog 1"
        QString text; // the notice text, or a message box's text
        bool masked; // the overlay covered the whole window under it
    };

    explicit ModalDriver(QList<bool> answers = {});

    void setAnswers(const QList<bool> &answers);
    const QList<Seen> &seen() const { return m_seen; }
    QStringList kinds() const;

private:
    void poll();
    void answer(QDialog *dialog);

    QList<bool> m_answers;
    QList<Seen> m_seen;
    QPointer<QDialog> m_current;
    QTimer m_timer;
};
