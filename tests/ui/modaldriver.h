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
        bool masked;  // the overlay covered the whole window under it
        bool stacked; // another dialog of the same window was still open
    };

    explicit ModalDriver(QList<bool> answers = {});

    void setAnswers(const QList<bool> &answers);
    // Dialogs of this class are recorded but left open, as a user who has
    // not answered yet; they take no answer from the script. Should other
    // dialogs open over one and close, it is rejected when on top again.
    void leaveOpen(const QString &kind) { m_leftOpen = kind; }
    const QList<Seen> &seen() const { return m_seen; }
    QStringList kinds() const;

private:
    void poll();
    void answer(QDialog *dialog);

    QList<bool> m_answers;
    QString m_leftOpen;
    QPointer<QDialog> m_heldOpen;
    QList<Seen> m_seen;
    QTimer m_timer;
};
