#include "qinstlthread.h"

#include "payloadextractor.h"
#include "payloadmanifest.h"
#include "registration.h"

#include "archive/cputally.h"
#include "core/log.h"
#include "archive/workerthread.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcCpuTally, "tarvik.cputally", QtWarningMsg)

} // namespace

QInstlThread::QInstlThread(const InstallerInfo &product, const PayloadSource &source, QObject *parent)
    : QThread(parent)
    , m_product(product)
    , m_source(source)
{
    // A failure here is silent: run() tries again and reports.
    m_fileMd5Loaded = loadFileMd5();
}

bool QInstlThread::start(const InstallRequest &request)
{
    m_request = request;
    QThread::start(QThread::InheritPriority);
    // QThread::start() returns nothing: a thread that did not start is
    // neither running nor finished.
    if (isRunning() || isFinished())
        return true;
    failToStart();
    return false;
}

// QThread keeps the system's reason to its warning; a plain thread asked at
// once meets the same refusal and says it for the log.
void QInstlThread::failToStart()
{
    QString reason = QStringLiteral("thread could not be started");
    WorkerThread probe;
    probe.start([] {}, &reason);
    TARVIK_LOG(QStringLiteral("安装线程无法启动（%1）").arg(reason));
    fail(QStringLiteral("安装线程无法启动：系统不允许再创建线程"));
}

quint64 QInstlThread::bytesWritten() const
{
    return m_bytesWritten;
}

void QInstlThread::run()
{
    if (!m_fileMd5Loaded && !(m_fileMd5Loaded = loadFileMd5()))
        return fail(QStringLiteral("资源文件json初始化失败"));
    m_installDir = QDir(QDir(m_request.directory).absolutePath());
    m_bytesWritten = 0;
    // The extraction's path is the install directory, which has to be one
    // this process may enter; the process's current directory stays as it is.
    const QFileInfo folder(m_installDir.absolutePath());
    if (!folder.isDir() || !folder.isExecutable())
        return fail(
            QStringLiteral("当前路径设置失败（%1）").arg(QDir::toNativeSeparators(m_installDir.absolutePath())));
    TARVIK_LOG(QStringLiteral("设置当前路径成功"));

    QFile archive(m_source.archivePath);
    PayloadExtractor extractor(m_installDir, m_fileMd5);
    CpuTally::take();
    {
        // This thread's share: taking the entries and moving them into place.
        const CpuTally::Scope tally(CpuTally::Kind::Caller, CpuTally::kNoFolder);
        if (!extractor.open(&archive))
            return failExtraction(extractor);
        TARVIK_LOG(QStringLiteral("资源初始化完成"));
        if (!extractEntries(&extractor))
            return failExtraction(extractor);
        extractor.close();
    }
    TARVIK_LOG(QStringLiteral("资源卸载完成"));
    showCpuTally();

    // Nothing of the process's was changed: its current directory is the one it had.
    TARVIK_LOG(QStringLiteral("还原当前路径成功"));
    Registration registration(m_product, m_installDir, m_fileMd5.keys());
    if (!registration.run(m_bytesWritten, m_request.autoStart))
        return fail(registration.errorText());
    emit instlFinished();
}

// Where the extraction's processor time went, by folder and thread, for
// whoever asks with QT_LOGGING_RULES="tarvik.cputally.info=true" (the
// benchmark models more cores from it). The support log keeps its steps.
void QInstlThread::showCpuTally()
{
    const std::vector<CpuTally::Record> records = CpuTally::take();
    if (!lcCpuTally().isInfoEnabled())
        return;
    for (const QString &line : CpuTally::lines(records))
        qCInfo(lcCpuTally).noquote() << line;
}

bool QInstlThread::loadFileMd5()
{
    const std::optional<QJsonObject> manifest = PayloadManifest::load(m_source.manifestPath);
    if (!manifest)
        return false;
    m_fileMd5 = *manifest;
    return true;
}

bool QInstlThread::extractEntries(PayloadExtractor *extractor)
{
    const quint32 count = extractor->entryCount();
    for (quint32 i = 0; i < count; ++i) {
        if (!extractor->extractNext(&m_bytesWritten))
            return false;
        // Whole percentages in unsigned 32-bit arithmetic: each at most once, never 0, 100 last.
        const quint32 now = (i + 1) * 100 / count;
        if (now != i * 100 / count)
            emit displayProgress(int(now));
    }
    return true;
}

void QInstlThread::failExtraction(const PayloadExtractor &extractor)
{
    // The person reads the reason in Chinese; the log keeps the system's words.
    TARVIK_LOG(extractor.logText());
    fail(extractor.errorText());
}

void QInstlThread::fail(const QString &text)
{
    emit errorInstlNotify(text);
    emit instlFailed();
}
