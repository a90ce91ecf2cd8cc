#include "folderaccess.h"

#include <QStringList>

#include <sddl.h>

namespace Platform {

const wchar_t kGuardedFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

namespace {

// SYSTEM, Administrators, TrustedInstaller, and the creator-owner stand-in,
// which inside becomes whoever creates a file: the installer, since nobody
// else may.
const wchar_t *const kTrustedSids[] = {
    L"S-1-5-18",
    L"S-1-5-32-544",
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
    L"S-1-3-0",
};

// What lets someone replace or plant files, with its words.
struct ChangeRight
{
    ACCESS_MASK mask;
    const char *words;
};

const ChangeRight kChangeRights[] = {
    {GENERIC_ALL, "full control"},
    {GENERIC_WRITE, "write"},
    {FILE_WRITE_DATA, "create files"},
    {FILE_APPEND_DATA, "create folders"},
    {FILE_WRITE_EA, "write extended attributes"},
    {FILE_WRITE_ATTRIBUTES, "write attributes"},
    {FILE_DELETE_CHILD, "delete what is inside"},
    {DELETE, "delete"},
    {WRITE_DAC, "change the access list"},
    {WRITE_OWNER, "take ownership"},
};

QString sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// "NT AUTHORITY\Authenticated Users (S-1-5-11)", or the SID alone.
QString accountText(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    const QString id = sidText(sid);
    if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return id;
    const QString account = QString::fromWCharArray(name, int(nameLength));
    const QString qualified =
        domainLength ? QString::fromWCharArray(domain, int(domainLength)) + QLatin1Char('\\') + account : account;
    return QStringLiteral("%1 (%2)").arg(qualified, id);
}

bool isTrusted(PSID sid, PSID installer)
{
    if (installer && EqualSid(sid, installer))
        return true;
    const QString id = sidText(sid);
    for (const wchar_t *trusted : kTrustedSids) {
        if (id == QString::fromWCharArray(trusted))
            return true;
    }
    return false;
}

QString rightsText(ACCESS_MASK mask)
{
    QStringList words;
    for (const ChangeRight &right : kChangeRights) {
        if (mask & right.mask)
            words << QLatin1String(right.words);
    }
    return words.join(QStringLiteral(", "));
}

bool isAllowing(BYTE type)
{
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE
           || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE
           || type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
}

// Entries that allow, whether for the folder itself or only for what is made
// inside it: either way someone else could replace an installed file.
QStringList allowedChangers(PACL list, PSID installer)
{
    QStringList changers;
    ACL_SIZE_INFORMATION size = {};
    if (!GetAclInformation(list, &size, sizeof size, AclSizeInformation))
        return {QStringLiteral("the access list cannot be read")};
    for (DWORD index = 0; index < size.AceCount; ++index) {
        void *entry = nullptr;
        if (!GetAce(list, index, &entry))
            return {QStringLiteral("the access list cannot be read")};
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (!isAllowing(header->AceType))
            continue;
        // The object kinds keep their SID elsewhere; none belongs on a folder.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
            changers << QStringLiteral("an entry of a kind files do not use (type %1)").arg(int(header->AceType));
            continue;
        }
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        const PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        const QString rights = rightsText(allowed->Mask);
        if (!rights.isEmpty() && !isTrusted(sid, installer))
            changers << QStringLiteral("%1 may %2").arg(accountText(sid), rights);
    }
    return changers;
}

// An owner may change the list whatever it says, unless an OWNER RIGHTS
// entry narrows what the owner may do (that entry is judged with the rest).
bool hasOwnerRightsEntry(PACL list)
{
    ACL_SIZE_INFORMATION size = {};
    if (!GetAclInformation(list, &size, sizeof size, AclSizeInformation))
        return false;
    for (DWORD index = 0; index < size.AceCount; ++index) {
        void *entry = nullptr;
        if (!GetAce(list, index, &entry))
            return false;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
            continue;
        // Allowed and denied entries keep their SID at the same place.
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        if (sidText(const_cast<DWORD *>(&allowed->SidStart)) == QLatin1String("S-1-3-4"))
            return true;
    }
    return false;
}

} // namespace

GuardedFolderAttributes::GuardedFolderAttributes()
{
    m_attributes.nLength = sizeof m_attributes;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kGuardedFolderSddl, SDDL_REVISION_1, &descriptor, nullptr))
        m_attributes.lpSecurityDescriptor = descriptor;
}

GuardedFolderAttributes::~GuardedFolderAttributes()
{
    LocalFree(m_attributes.lpSecurityDescriptor);
}

QString folderChangers(PSECURITY_DESCRIPTOR descriptor, PSID installer)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted))
        return QStringLiteral("the access list cannot be read");
    // No list at all lets everyone do everything.
    if (!present || !list)
        return QStringLiteral("it has no access list: everyone may change it");
    QStringList changers = allowedChangers(list, installer);
    PSID owner = nullptr;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner)
        changers.prepend(QStringLiteral("its owner cannot be read"));
    else if (!isTrusted(owner, installer) && !hasOwnerRightsEntry(list))
        changers.prepend(QStringLiteral("its owner %1 may change the access list").arg(accountText(owner)));
    return changers.join(QStringLiteral("; "));
}

} // namespace Platform
