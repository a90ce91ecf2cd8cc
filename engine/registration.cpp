#include "registration.h"

void registerInstallation(const QDir &installDir, quint64 bytesWritten, bool autoStart)
{
    Q_UNUSED(installDir)
    Q_UNUSED(bytesWritten)
    Q_UNUSED(autoStart)
}
