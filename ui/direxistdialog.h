#pragma once

#include <QDialog>
#include <QRect>
#include <QScopedPointer>
#include <QString>

class QScrollArea;

namespace Ui {
class direxistdialogue;
}

// The general notice and question box. Mode 1 shows a header bar with a
// close button instead of the plain heading; any other mode behaves as 0.
// A long text wraps, and the box grows below its message, up to the main
// window's height; beyond that the message scrolls.
class direxistdialog : public QDialog
{
    Q_OBJECT
public:
    explicit direxistdialog(QWidget *parent = nullptr, int mode = 0);
    ~direxistdialog() override;

    // An empty text leaves the message on screen as it was.
    void setNotifyText(const QString &text);
    QString notifyText() const;

private:
    void fitMessage();
    int messageHeight(int width) const;
    void growBy(int pixels);
    void scrollMessage();

    QScopedPointer<Ui::direxistdialogue> m_ui;
    QString m_notifyText;
    int m_mode;
    QSize m_formSize;
    QRect m_formMessage;
    int m_formButtonY = 0;
    QScrollArea *m_scroll = nullptr;
};
