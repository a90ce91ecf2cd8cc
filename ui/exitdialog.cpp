#include "exitdialog.h"

#include "dialogframe.h"
#include "fontsizerule.h"
#include "paintsizeguard.h"
#include "windowdrag.h"
#include "ui_exitdialog.h"

namespace {

// Shared by all instances: the first one painted sets the size for later ones.
PaintSizeGuard s_sizeGuard;

} // namespace

ExitDialog::ExitDialog(const QString &displayName, QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::ExitDialog)
{
    m_ui->setupUi(this);
    DialogFrame::setUp(this, size());
    FontSizeRule::applyToButtons(this);
    new WindowDrag(this);
    m_ui->labExitNotify->setText(tr("是否确认退出%1安装程序？").arg(displayName));
}

ExitDialog::~ExitDialog() = default;

void ExitDialog::paintEvent(QPaintEvent *event)
{
    s_sizeGuard.check(this);
    QDialog::paintEvent(event);
}
