#include "qttranslation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

bool installQtTranslation(QCoreApplication &app)
{
    // Qt's widgets sort and format by it (the chooser orders names as Chinese).
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The resource lives in a static library: name it so the linker keeps it.
    Q_INIT_RESOURCE(qttranslations);
    auto *translator = new QTranslator(&app);
    if (translator->load(QStringLiteral(":/res/translations/qtbase_zh_CN.qm"))
        && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}
