/*
 * Carries one replacement from open() through writes to device() and flush() to commit(), with
 * m_name telling whether a temporary is still owned.
 */
#include "stagedfile.h"

#include "platform/directoryhandle.h"
#include "platform/filesystem.h"

StagedFile::StagedFile(const Platform::DirectoryHandle &staging)
    : m_staging(staging)
{
}

StagedFile::~StagedFile()
{
    if (m_name.isEmpty())
        return;
    // Closed first because Windows generally refuses to remove an open file.
    m_file.close();
    m_staging.removeFile(m_name);
}

bool StagedFile::open(quint32 unixMode)
{
    return m_staging.createTemporary(&m_name, Platform::entryPermissions(unixMode), &m_file, &m_error);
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

bool StagedFile::commit(const Platform::DirectoryHandle &folder, const QString &name,
                        const std::optional<QDateTime> &modified)
{
    // setFileTime() needs an open file, so this precedes close().
    if (modified)
        m_file.setFileTime(*modified, QFileDevice::FileModificationTime);
    m_file.close();
    if (!m_staging.rename(m_name, folder, name, &m_error))
        return false;
    // An empty name tells the destructor that nothing is left to remove; after a failed rename it
    // stays set.
    m_name.clear();
    return true;
}

QString StagedFile::errorString() const
{
    return m_error;
}
