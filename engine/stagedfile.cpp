#include "stagedfile.h"

#include "platform/filesystem.h"

StagedFile::StagedFile(const QString &targetPath)
    : m_targetPath(targetPath)
    // Same directory, so the final rename never crosses file systems.
    , m_file(targetPath + QStringLiteral(".tarvik-XXXXXX"))
{
}

bool StagedFile::open()
{
    if (m_file.open())
        return true;
    m_error = m_file.errorString();
    return false;
}

QIODevice *StagedFile::device()
{
    return &m_file;
}

bool StagedFile::flush()
{
    if (m_file.flush())
        return true;
    m_error = m_file.errorString();
    return false;
}

bool StagedFile::commit(const std::optional<QDateTime> &modified, quint32 unixMode)
{
    if (modified)
        m_file.setFileTime(*modified, QFileDevice::FileModificationTime);
    m_file.close();
    Platform::setEntryPermissions(m_file.fileName(), unixMode);
    if (!Platform::replaceFile(m_file.fileName(), m_targetPath, &m_error))
        return false;
    m_file.setAutoRemove(false);
    return true;
}

QString StagedFile::errorString() const
{
    return m_error;
}
