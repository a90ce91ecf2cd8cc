#pragma once

#include <QString>

#include <windows.h>

namespace Platform {

// The access list an elevated run gives a folder it creates for an
// installation, as program folders have it: Administrators and SYSTEM full
// control, Users read and execute, inherited by everything inside, nothing
// inherited from above (a drive root lets every signed-in user modify).
extern const wchar_t kGuardedFolderSddl[];

// Security attributes carrying kGuardedFolderSddl, for CreateDirectoryW: the
// folder has its list from the moment it exists.
class GuardedFolderAttributes
{
public:
    GuardedFolderAttributes();
    ~GuardedFolderAttributes();
    GuardedFolderAttributes(const GuardedFolderAttributes &) = delete;
    GuardedFolderAttributes &operator=(const GuardedFolderAttributes &) = delete;

    // Null when the descriptor could not be made (GetLastError() says why).
    SECURITY_ATTRIBUTES *get() { return m_attributes.lpSecurityDescriptor ? &m_attributes : nullptr; }

private:
    SECURITY_ATTRIBUTES m_attributes = {};
};

// Who other than an administrator could change a folder with this owner and
// access list (descriptor), or plant a file in it: the reason in words, empty
// when nobody can. Administrators, SYSTEM, TrustedInstaller and installer
// (the elevated run's own user, an administrator) are trusted; anyone else
// allowed to write, append, delete, write attributes or extended attributes,
// change the list or take ownership, on the folder or on what it gives the
// files inside, is not, and neither is an owner outside those (an owner may
// always change the list). Denying entries are not weighed: a list that
// needs them to hold is refused.
QString folderChangers(PSECURITY_DESCRIPTOR descriptor, PSID installer);

} // namespace Platform
