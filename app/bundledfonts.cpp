/*
 * Registers each font file found beside the executable, in name order, and maps the forms' font
 * name to the first family that loads.
 */
#include "bundledfonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

void loadBundledFonts()
{
    const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    const QStringList files = fonts.entryList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.ttc"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
    QString family;
    for (const QString &file : files) {
        const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
        // A file that fails to load gives id -1 and no families, so the next one is tried.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (family.isEmpty() && !families.isEmpty())
            family = families.first();
    }
    if (!family.isEmpty())
        QFont::insertSubstitution(QStringLiteral("微软雅黑"), family);
}
