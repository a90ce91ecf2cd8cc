#include "standarderror.h"

#include <QLoggingCategory>
#include <QTextStream>

void printFailureReason(const QString &text)
{
    QTextStream err(stderr);
    err.setCodec("UTF-8");
    err << text << Qt::endl;
}

void quietDebugTracesInRelease()
{
#ifdef QT_NO_DEBUG
    // QT_LOGGING_RULES is applied after these rules, so it can still turn traces on.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
#endif
}
