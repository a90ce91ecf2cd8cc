#pragma once

#include <QDir>

// Makes an extracted installation known to the system and to itself: autostart
// (when wanted), channel, uninstall entry, shortcuts, font, "user.ini" and
// "MyAppName.txt". No step can fail the installation.
void registerInstallation(const QDir &installDir, quint64 bytesWritten, bool autoStart);
