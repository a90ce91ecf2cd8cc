#pragma once

class QCoreApplication;

// Qt's own texts (the directory chooser, message box buttons) in Chinese, as
// the rest of the interface: installs the translation embedded at build time
// and makes Chinese the default locale.
// False when it cannot be loaded; the texts then stay in English.
bool installQtTranslation(QCoreApplication &app);
