// tarvik-channel: reads or sets the distribution channel of a built installer.
#include "channelfile.h"
#include "platform/arguments.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

int usage()
{
    QTextStream(stderr) << "usage: tarvik-channel get INSTALLER\n"
                           "       tarvik-channel set [--drop-signature] INSTALLER CODE\n";
    return 2;
}

int fail(const QString &error)
{
    QTextStream err(stderr);
    err.setCodec("UTF-8");
    err << "tarvik-channel: " << error << '\n';
    return 1;
}

int set(const QString &installer, const QString &code, ChannelFile::SignedInstaller signedInstaller)
{
    QString error;
    bool signatureDropped = false;
    if (!ChannelFile::write(installer, code, signedInstaller, &error, &signatureDropped))
        return fail(error);
    if (signatureDropped) {
        QTextStream out(stdout);
        out.setCodec("UTF-8");
        out << "tarvik-channel: removed the signature of " << installer << "; sign it again\n";
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = Platform::commandLineArguments(argc, argv);
    // Decoded with replacement characters, a path or code would not be the one given.
    if (!Platform::undecodableArguments(argc, argv).isEmpty())
        return fail(QStringLiteral("arguments must be valid UTF-8"));

    QString error;
    if (args.size() == 2 && args.at(0) == QLatin1String("get")) {
        const std::optional<QString> channel = ChannelFile::read(args.at(1), &error);
        if (!channel)
            return fail(error);
        QTextStream out(stdout);
        out.setCodec("UTF-8");
        out << *channel << '\n';
        return 0;
    }
    if (args.size() == 3 && args.at(0) == QLatin1String("set"))
        return set(args.at(1), args.at(2), ChannelFile::SignedInstaller::Refuse);
    if (args.size() == 4 && args.at(0) == QLatin1String("set") && args.at(1) == QLatin1String("--drop-signature"))
        return set(args.at(2), args.at(3), ChannelFile::SignedInstaller::DropSignature);
    return usage();
}
