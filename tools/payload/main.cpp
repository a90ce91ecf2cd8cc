// tarvik-payload: packs an application directory into the installer's
// payload, and checks a payload the way the installer will take it.
#include "payloadchecker.h"
#include "payloadmaker.h"
#include "payloadsummary.h"
#include "sevenzip.h"

#include "platform/arguments.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

namespace {

// Exit code 2 sets wrong usage apart from a failed make or check, which give 1.
int usage()
{
    QTextStream(stderr) << "usage: tarvik-payload make [--follow-outside-links] APPDIR OUTDIR\n"
                           "  writes OUTDIR/"
                        << PayloadMaker::kArchiveName << " and OUTDIR/" << PayloadMaker::kManifestName
                        << "; a symbolic link leading\n"
                           "  out of APPDIR is refused unless --follow-outside-links is given\n"
                           "       tarvik-payload check ARCHIVE MANIFEST\n"
                           "  extracts ARCHIVE into a temporary directory as the installer does, verifying\n"
                           "  each file against MANIFEST; exit code 0 only when the installer would accept it\n";
    return 2;
}

// Progress and summary go to stdout and the error to stderr, so a caller can separate them.
int make(const QString &appDir, const QString &outDir, const PayloadMaker::Options &options)
{
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    QString error;
    if (!PayloadMaker::make(appDir, outDir, options, out, &error)) {
        QTextStream err(stderr);
        err.setCodec("UTF-8");
        err << "tarvik-payload: " << error << '\n';
        return 1;
    }
    const QString archive = QDir(outDir).filePath(QLatin1String(PayloadMaker::kArchiveName));
    // The listing serves only the summary. Its result is passed on as it is and its error text is
    // not looked at, because the payload has been written by now and the exit code stays 0.
    PayloadSummary::of(archive, SevenZip::list(archive, &error)).print(out);
    return 0;
}

// A refusal is part of the report and goes to stdout with the rest; only the exit code repeats it.
int check(const QString &archive, const QString &manifest)
{
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    return PayloadChecker::check(archive, manifest, out) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = Platform::commandLineArguments(argc, argv);
    PayloadMaker::Options options;
    // The option counts only directly after make and with both directories given. Removing it
    // leaves the same three arguments as the plain form, so "make --follow-outside-links app out"
    // goes on as "make app out" and one size check serves both commands.
    if (args.size() == 4 && args.at(0) == QLatin1String("make")
        && args.at(1) == QLatin1String("--follow-outside-links")) {
        options.followOutsideLinks = true;
        args.removeAt(1);
    }
    if (args.size() != 3)
        return usage();
    if (args.at(0) == QLatin1String("make"))
        return make(args.at(1), args.at(2), options);
    if (args.at(0) == QLatin1String("check"))
        return check(args.at(1), args.at(2));
    return usage();
}
