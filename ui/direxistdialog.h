#pragma once

#include <QDialog>
#include <QScopedPointer>
#include <QString>

namespace Ui {
class direxistdialogue;
}

// The general notice and question box. Mode 1 shows a header bar with a
// close button instead of the plain heading; any other mode behaves as 0.
class direxistdialog : public QDialog
{
    Q_OBJECT
public:
    explicit direxistdialog(QWidget *parent = nullptr, int mode = 0);
    ~direxistdialog() override;

    // An empty text leaves the message on screen as it was.
    void setNotifyText(const QString &text);

private:
    QScopedPointer<Ui::direxistdialogue> m_ui;
    QString m_notifyText;
    int m_mode;
};
