#pragma once

// The two agreement pages, opened in the default browser. A failure to open
// one is not reported: the user can still read the page on the web site.
namespace AgreementLinks {

void openUserAgreement();
void openPrivacyPolicy();

} // namespace AgreementLinks
