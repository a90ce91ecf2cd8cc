#include "qttranslation.h"

#include <QCoreApplication>
#include <QTranslator>

bool installQtTranslation(QCoreApplication &app)
{
    // The resource lives in a static library: name it so the linker keeps it.
    Q_INIT_RESOURCE(qttranslations);
    auto *translator = new QTranslator(&app);
    if (translator->load(QStringLiteral(":/res/translations/qtbase_zh_CN.qm"))
        && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}
