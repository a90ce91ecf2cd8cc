#pragma once

#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QIODevice;

// A broken invariant: libFuzzer records the input that shows it.
#define FUZZ_CHECK(condition, what) ((condition) ? void() : FuzzSupport::violated(#condition, what, __FILE__, __LINE__))

namespace FuzzSupport {

[[noreturn]] void violated(const char *condition, const QString &what, const char *file, int line);

// A QCoreApplication for the whole run, and a fresh private directory.
QDir startUp(int *argc, char ***argv);

// Empties dir (created when missing).
void renew(const QDir &dir);

// Every file and directory under dir, relative, directories with a trailing '/'.
QStringList tree(const QDir &dir);

struct Outcome
{
    bool accepted = false;
    QString errorText;
};

// What the installer does with archive: every entry in order into target,
// verified against manifest, stopping at the first failure.
Outcome install(QIODevice *archive, const QDir &target, const QJsonObject &manifest);

} // namespace FuzzSupport
