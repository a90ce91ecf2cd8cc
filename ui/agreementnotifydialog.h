#pragma once

#include <QDialog>
#include <QScopedPointer>

namespace Ui {
class AgreementNotifyDialog;
}

// Reminds the user to accept the user agreement and the privacy policy
// before installing; both open from links. Confirm accepts.
class AgreementNotifyDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AgreementNotifyDialog(QWidget *parent = nullptr);
    ~AgreementNotifyDialog() override;

private slots:
    void on_btnUserAgreement_clicked();
    void on_btnPrivacyAgreement_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QScopedPointer<Ui::AgreementNotifyDialog> m_ui;
};
