#include "qinstlthread.h"

#include "currentdirectory.h"
#include "payloadextractor.h"
#include "payloadmanifest.h"
#include "registration.h"

#include "core/cputally.h"
#include "core/log.h"

#include <QFile>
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

void QInstlThread::start(const InstallRequest &request)
{
    m_request = request;
    QThread::start(QThread::InheritPriority);
}

quint64 QInstlThread::bytesWritten() const
{
    return m_bytesWritten;
}

void QInstlThread::run()
{
    if (!m_fileMd5Loaded && !(m_fileMd5Loaded = loadFileMd5()))
        return fail(QStringLiteral("资源文件json初始化失败"));
    m_installDir = QDir(m_request.directory);
    m_bytesWritten = 0;
    CurrentDirectory currentDirectory;
    if (!currentDirectory.enter(m_installDir.absolutePath()))
        return fail(QStringLiteral("当前路径设置失败（%1）").arg(m_installDir.absolutePath()));
    TARVIK_LOG(QStringLiteral("设置当前路径成功"));

    QFile archive(m_source.archivePath);
    // Absolute: a relative one would now resolve against itself.
    PayloadExtractor extractor(QDir(m_installDir.absolutePath()), m_fileMd5);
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

    // Every file is in place: a folder the caller may no longer enter is no
    // reason to leave the installation unregistered.
    if (currentDirectory.restore())
        TARVIK_LOG(QStringLiteral("还原当前路径成功"));
    else
        TARVIK_LOG(QStringLiteral("当前路径还原失败（%1）").arg(m_installDir.absolutePath()));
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
