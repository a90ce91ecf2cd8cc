#include "direxistdialog.h"

#include "dialogframe.h"
#include "wrappedtext.h"
#include "ui_direxistdialog.h"

#include <QScrollArea>
#include <QScrollBar>

namespace {

// As tall as the main window, so the box never reaches past it.
constexpr int kTallest = 450;

} // namespace

direxistdialog::direxistdialog(QWidget *parent, Heading heading)
    : QDialog(parent)
    , m_ui(new Ui::direxistdialogue)
{
    m_ui->setupUi(this);
    DialogFrame::setUp(this, QSize(400, 248));
    m_formSize = size();
    m_formMessage = m_ui->lbNotify->geometry();
    m_formButtonY = m_ui->btnOK->y();
    const bool headerBar = heading == Heading::HeaderBar;
    m_ui->title->setVisible(!headerBar);
    m_ui->headtitle->setVisible(headerBar);
    m_ui->headlogo->setVisible(headerBar);
    m_ui->btnClose->setVisible(headerBar);
}

direxistdialog::~direxistdialog() = default;

void direxistdialog::setNotifyText(const QString &text)
{
    // An empty text leaves the present message and size alone.
    if (text.isEmpty())
        return;
    m_notifyText = text;
    fitMessage();
}

QString direxistdialog::notifyText() const
{
    return m_notifyText;
}

void direxistdialog::fitMessage()
{
    QLabel *label = m_ui->lbNotify;
    // The style sheet's font size applies once the label is polished.
    label->ensurePolished();
    label->setText(WrappedText::wrap(m_notifyText, label->font(), m_formMessage.width()));
    const int needed = messageHeight(m_formMessage.width());
    // 450 - 248 leaves 202 pixels to grow. A text needing 50 more than the form's label makes the
    // box 298 tall; one needing 300 more gets 202 and scrolls.
    const int room = kTallest - m_formSize.height();
    growBy(qBound(0, needed - m_formMessage.height(), room));
    if (needed > m_formMessage.height() + room)
        scrollMessage();
    // Centred last, since the position depends on the final height.
    DialogFrame::centreOverParent(this);
}

// Measures the text the label holds now, so the wrapped text must be set before calling.
int direxistdialog::messageHeight(int width) const
{
    return m_ui->lbNotify->heightForWidth(width);
}

// The amount is counted from the form's size, so 0 brings a grown box back to its original height.
void direxistdialog::growBy(int pixels)
{
    setFixedSize(m_formSize.width(), m_formSize.height() + pixels);
    m_ui->widget->resize(m_formSize.width(), m_formSize.height() + pixels);
    QRect message = m_formMessage;
    message.setHeight(m_formMessage.height() + pixels);
    (m_scroll ? static_cast<QWidget *>(m_scroll) : m_ui->lbNotify)->setGeometry(message);
    // The buttons keep their distance from the bottom edge.
    m_ui->btnOK->move(m_ui->btnOK->x(), m_formButtonY + pixels);
    m_ui->btnCancel->move(m_ui->btnCancel->x(), m_formButtonY + pixels);
}

void direxistdialog::scrollMessage()
{
    QLabel *label = m_ui->lbNotify;
    if (!m_scroll) {
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_scroll->setStyleSheet(
            QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        // Must come before setWidget, which moves the label into the scroll area and makes its
        // geometry relative to that. growBy has already enlarged the label, so the area takes over
        // the full room.
        m_scroll->setGeometry(label->geometry());
        m_scroll->setWidget(label);
        m_scroll->show();
    }
    // The bar takes part of the width, so the text is wrapped again for what remains. As the bar
    // is always shown, this width does not depend on the text's length.
    const int width = m_scroll->width() - m_scroll->verticalScrollBar()->sizeHint().width();
    label->setText(WrappedText::wrap(m_notifyText, label->font(), width));
    // The scroll area does not resize its widget by default; the label's own height sets how far
    // it scrolls.
    label->setFixedSize(width, messageHeight(width));
}
