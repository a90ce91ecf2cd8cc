#include "agreementnotifydialog.h"

#include "agreementlinks.h"
#include "dialogframe.h"
#include "fontsizerule.h"
#include "paintsizeguard.h"
#include "windowdrag.h"
#include "ui_agreementnotifydialog.h"

namespace {

// One guard serves all instances of this dialog and is consulted before each paint.
PaintSizeGuard s_sizeGuard;

} // namespace

AgreementNotifyDialog::AgreementNotifyDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::AgreementNotifyDialog)
{
    m_ui->setupUi(this);
    DialogFrame::setUp(this, QSize(400, 260));
    FontSizeRule::applyToButtons(this);
    new WindowDrag(this);
}

AgreementNotifyDialog::~AgreementNotifyDialog() = default;

void AgreementNotifyDialog::on_btnUserAgreement_clicked()
{
    AgreementLinks::openUserAgreement();
}

void AgreementNotifyDialog::on_btnPrivacyAgreement_clicked()
{
    AgreementLinks::openPrivacyPolicy();
}

void AgreementNotifyDialog::paintEvent(QPaintEvent *event)
{
    s_sizeGuard.check(this);
    QDialog::paintEvent(event);
}
