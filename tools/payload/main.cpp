// tarvik-payload: packs an application directory into the installer's payload.
#include "payloadmaker.h"
#include "platform/arguments.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

int usage()
{
    QTextStream(stderr) << "usage: tarvik-payload make APPDIR OUTDIR\n"
                           "  writes OUTDIR/" << PayloadMaker::kArchiveName
                        << " and OUTDIR/" << PayloadMaker::kManifestName << '\n';
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = Platform::commandLineArguments(argc, argv);
    if (args.size() != 3 || args.at(0) != QLatin1String("make"))
        return usage();

    QString error;
    if (PayloadMaker::make(args.at(1), args.at(2), &error))
        return 0;
    QTextStream err(stderr);
    err.setCodec("UTF-8");
    err << "tarvik-payload: " << error << '\n';
    return 1;
}
