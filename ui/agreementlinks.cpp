/*
 * Passes the addresses held in Settings to the desktop's URL handler; tolerant parsing lets QUrl
 * correct small slips such as unescaped spaces.
 */
#include "agreementlinks.h"

#include "settings.h"

#include <QDesktopServices>
#include <QUrl>

namespace AgreementLinks {

void openUserAgreement()
{
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(Settings::userAgreementUrl), QUrl::TolerantMode));
}

void openPrivacyPolicy()
{
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(Settings::privacyPolicyUrl), QUrl::TolerantMode));
}

} // namespace AgreementLinks
