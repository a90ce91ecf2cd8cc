#include "direxistdialog.h"

#include "dialogframe.h"
#include "ui_direxistdialog.h"

direxistdialog::direxistdialog(QWidget *parent, int mode)
    : QDialog(parent)
    , m_ui(new Ui::direxistdialogue)
    , m_mode(mode)
{
    m_ui->setupUi(this);
    DialogFrame::setUp(this, QSize(400, 248), {m_ui->btnOK, m_ui->btnCancel});
    const bool headerBar = m_mode == 1;
    m_ui->title->setVisible(!headerBar);
    m_ui->headtitle->setVisible(headerBar);
    m_ui->headlogo->setVisible(headerBar);
    m_ui->btnClose->setVisible(headerBar);
}

direxistdialog::~direxistdialog() = default;

void direxistdialog::setNotifyText(const QString &text)
{
    m_notifyText = text;
    if (!m_notifyText.isEmpty())
        m_ui->lbNotify->setText(m_notifyText);
}
