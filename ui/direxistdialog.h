#pragma once

#include <QDialog>
#include <QRect>
#include <QScopedPointer>
#include <QString>

class QScrollArea;

namespace Ui {
class direxistdialogue;
}

// The general notice and question box, under a plain heading or a header
// bar with a close button. A long text wraps, and the box grows below its message, up to the main
// window's height; beyond that the message scrolls.
class direxistdialog : public QDialog
{
    Q_OBJECT
public:
    // A value other than these two heads the box plainly.
    enum class Heading { Plain, HeaderBar };

    explicit direxistdialog(QWidget *parent = nullptr, Heading heading = Heading::Plain);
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
    QSize m_formSize;
    QRect m_formMessage;
    int m_formButtonY = 0;
    QScrollArea *m_scroll = nullptr;
};
