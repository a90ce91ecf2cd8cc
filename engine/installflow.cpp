#include "installflow.h"

#include "core/installerinfo.h"

#include <QDir>
#include <QProcess>

InstallFlow::InstallFlow(const InstallerInfo &product, const PayloadSource &source, QObject *parent)
    : QObject(parent)
    , m_product(product)
    , m_worker(product, source)
{
    // Passed on from the worker's thread, in the order it emits them.
    connect(&m_worker, &QInstlThread::displayProgress, this, &InstallFlow::progress, Qt::DirectConnection);
    connect(
        &m_worker, &QInstlThread::errorInstlNotify, this, [this](const QString &text) { m_failureText = text; },
        Qt::DirectConnection);
    connect(
        &m_worker, &QInstlThread::instlFailed, this, [this] { emit failed(m_failureText); }, Qt::DirectConnection);
    connect(&m_worker, &QInstlThread::instlFinished, this, &InstallFlow::installed, Qt::DirectConnection);
    connect(&m_worker, &QThread::finished, this, &InstallFlow::stopped, Qt::DirectConnection);
}

InstallFlow::~InstallFlow()
{
    m_worker.wait();
}

InstallCheck::Directory InstallFlow::examine(const QString &path)
{
    return InstallCheck::classify(path);
}

bool InstallFlow::createFolder(const QString &path)
{
    return InstallCheck::create(path);
}

bool InstallFlow::install(const InstallRequest &request)
{
    // Resolved once: the application starts later from the same folder,
    // whatever the current directory is by then.
    m_request = {QDir(request.directory).absolutePath(), request.autoStart};
    return m_worker.start(m_request);
}

bool InstallFlow::isRunning() const
{
    return m_worker.isRunning();
}

void InstallFlow::wait()
{
    m_worker.wait();
}

bool InstallFlow::startApplication() const
{
    const QString program =
        QDir::toNativeSeparators(m_request.directory + QLatin1Char('/') + m_product.launchExeName());
    QStringList arguments{QStringLiteral("-installstart")};
    if (m_request.autoStart)
        arguments << QStringLiteral("-startup");
    return QProcess::startDetached(program, arguments, m_request.directory);
}
