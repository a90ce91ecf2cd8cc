// Who may change an install folder, judged from its owner and access list,
// and the list a folder made for an installation gets. The lists are built
// from SDDL: wine keeps no list of its own, only one made from the Unix mode.
#include "platform/directoryhandle.h"
#include "platform/systemfolders.h"
#include "platform/windows/folderaccess.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <memory>

using Platform::DirectoryHandle;

namespace {

// The elevated installer's own user in the table.
const wchar_t kInstaller[] = L"S-1-5-21-1-2-3-1001";
// Written out in full because SDDL has no two-letter name for this service account.
const QString kTrustedInstaller = QStringLiteral("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
// Modify: read, write, append, attributes, extended attributes, execute, delete.
const QString kModify = QStringLiteral("0x1301bf");

// Points into the string's own buffer: valid only while that QString lives unchanged. The cast
// works because wchar_t has 16 bits on Windows.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// The SDDL and SID conversions used below allocate their results with LocalAlloc, so LocalFree has
// to release them.
struct LocalFreer
{
    void operator()(void *memory) const { LocalFree(memory); }
};
using Descriptor = std::unique_ptr<void, LocalFreer>;

// Gives null when the text does not parse.
Descriptor fromSddl(const QString &sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return Descriptor(descriptor);
}

std::unique_ptr<void, LocalFreer> sid(const QString &text)
{
    PSID result = nullptr;
    if (!ConvertStringSidToSidW(wide(text), &result))
        return nullptr;
    return std::unique_ptr<void, LocalFreer>(result);
}

// The result points into the descriptor, so it must not be freed or used after the descriptor is
// gone. Null stands for a failed call, an absent list and a null list alike.
PACL listOf(PSECURITY_DESCRIPTOR descriptor)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    return GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) && present ? list : nullptr;
}

// What the list's allowing entries grant the SID on the folder itself, read
// entry by entry: wine has no GetEffectiveRightsFromAclW. The list holds no
// deny entries (checked).
ACCESS_MASK grantedRights(PACL list, const QString &sidText)
{
    const auto trustee = sid(sidText);
    ACCESS_MASK rights = 0;
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void *entry = nullptr;
        // All bits set marks an entry that could not be read or is of another type. No mask the
        // tests expect has that value, so the comparison fails instead of passing on a partial
        // sum.
        if (!GetAce(list, index, &entry))
            return ACCESS_MASK(~0u);
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            return ACCESS_MASK(~0u);
        // Inherit-only entries apply to what is made inside and not to the folder. The SID is
        // stored in place from SidStart on, so that field's address is the SID's address.
        if (!(allowed->Header.AceFlags & INHERIT_ONLY_ACE)
            && EqualSid(const_cast<DWORD *>(&allowed->SidStart), trustee.get()))
            rights |= allowed->Mask;
    }
    return rights;
}

} // namespace

// The table and the hand-built lists are judged in memory and touch no folder. The last three
// tests work on real folders and need an elevated run.
class TestWinFolderAccess : public QObject
{
    Q_OBJECT
private slots:
    void changers_data();
    void changers();
    void listsSddlCannotSay();
    void guardedListGivesUsersReadAndExecute();
    void createdFolderIsAccepted();
    void folderOthersMayChangeIsRefused();
    void folderUnderUserWritableParentIsAccepted();
};

// In SDDL, O: names the owner and D: starts the list, where P shuts out inherited entries. An
// entry reads (type;flags;rights;;;who). The same letters differ by place: WD as a right means
// changing the access list, WD as the last field means everyone. BA is administrators, SY the
// system, BU users, AU signed-in users.
void TestWinFolderAccess::changers_data()
{
    QTest::addColumn<QString>("sddl");
    // Empty when nobody but administrators may change the folder, else a
    // word the reason must hold.
    QTest::addColumn<QString>("reason");

    const QString installer = QString::fromWCharArray(kInstaller);
    // Uses the product's own constant, so a change there that lets other users modify the folder
    // fails this row.
    QTest::newRow("the list a new folder gets")
        << QStringLiteral("O:BA") + QString::fromWCharArray(Platform::kGuardedFolderSddl) << QString();
    // The owner is the SID that changers() passes as the installer, so it is accepted. 0x1200a9 is
    // read and execute.
    QTest::newRow("an earlier installation's folder, owned by its installer")
        << QStringLiteral("O:%1D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)").arg(installer) << QString();
    // The service account both owns the folder and has full access, and is accepted. So is the
    // full-control entry for CO, the creator owner, which is inherit-only.
    QTest::newRow("inside program files")
        << QStringLiteral("O:%1D:PAI(A;;FA;;;%1)(A;CIIO;GA;;;%1)(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)"
                          "(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)"
                          "(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)")
               .arg(kTrustedInstaller)
        << QString();
    // A list that is present but empty grants nobody anything, unlike a null list, which grants
    // everything.
    QTest::newRow("nobody may do anything") << QStringLiteral("O:BAD:P") << QString();
    QTest::newRow("what wine makes of mode 0755")
        << QStringLiteral("O:%1D:(A;OICI;FA;;;SY)(A;OICI;FA;;;%1)(A;OICI;0x1200a9;;;WD)").arg(installer) << QString();

    QTest::newRow("made under a drive root: signed-in users modify")
        << QStringLiteral("O:BAD:AI(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)"
                          "(A;ID;%1;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)(A;ID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)")
               .arg(kModify)
        << QStringLiteral("S-1-5-11");
    QTest::newRow("users modify") << QStringLiteral("O:BAD:P(A;OICI;FA;;;BA)(A;OICI;%1;;;BU)").arg(kModify)
                                  << QStringLiteral("S-1-5-32-545");
    // 0x1301ff is kModify plus 0x40, the right to delete what is inside.
    QTest::newRow("what wine makes of mode 0777")
        << QStringLiteral("O:%1D:(A;OICI;FA;;;SY)(A;OICI;FA;;;%1)(A;OICI;0x1301ff;;;WD)").arg(installer)
        << QStringLiteral("S-1-1-0");
    // 0x1200ab is read and execute (0x1200a9) plus 0x2, which on a folder means adding files.
    QTest::newRow("users create files") << QStringLiteral("O:BAD:(A;;FA;;;BA)(A;;0x1200ab;;;BU)")
                                        << QStringLiteral("create files");
    // 0x1200ad is 0x1200a9 plus 0x4, which on a folder means adding subfolders.
    QTest::newRow("users create folders")
        << QStringLiteral("O:BAD:(A;;FA;;;BA)(A;;0x1200ad;;;BU)") << QStringLiteral("create folders");
    QTest::newRow("users delete") << QStringLiteral("O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)") << QStringLiteral("delete");
    // FILE_DELETE_CHILD by number: SDDL's "DC" is the directory's 0x2, create files.
    QTest::newRow("users delete what is inside")
        << QStringLiteral("O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)") << QStringLiteral("delete what is inside");
    QTest::newRow("users change the list")
        << QStringLiteral("O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)") << QStringLiteral("change the access list");
    QTest::newRow("users take ownership")
        << QStringLiteral("O:BAD:(A;;FA;;;BA)(A;;WO;;;BU)") << QStringLiteral("take ownership");
    QTest::newRow("everyone writes attributes")
        << QStringLiteral("O:BAD:(A;;FA;;;BA)(A;;0x100;;;WD)") << QStringLiteral("write attributes");
    // GW sets a generic bit and none of the file-specific write bits, so the judging has to know
    // the generic rights too.
    QTest::newRow("users generic write") << QStringLiteral("O:BAD:(A;;FA;;;BA)(A;;GW;;;BU)") << QStringLiteral("write");
    // On the folder itself users only read; the second entry, inherit-only, gives them full
    // control of whatever is made inside. That alone has to be reason enough.
    QTest::newRow("only what is made inside: users modify")
        << QStringLiteral("O:BAD:P(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GA;;;BU)")
        << QStringLiteral("full control");
    QTest::newRow("a creator-group entry for what is made inside")
        << QStringLiteral("O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CG)") << QStringLiteral("S-1-3-1");
    // The denied rights, changing the list and taking ownership, are not part of kModify. Users
    // could modify the folder even if the deny were weighed.
    QTest::newRow("denied first, allowed after: not weighed")
        << QStringLiteral("O:BAD:(D;;WDWO;;;BU)(A;;FA;;;BA)(A;;%1;;;BU)").arg(kModify)
        << QStringLiteral("S-1-5-32-545");
    // Windows lets an owner change the access list without any entry saying so, so a foreign owner
    // is a reason even though users here only read.
    QTest::newRow("owned by another user")
        << QStringLiteral("O:S-1-5-21-1-2-3-2000D:P(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)") << QStringLiteral("owner");
    // An entry for OW, owner rights, replaces what an owner gets implicitly. With read and execute
    // only, the foreign owner can no longer change the list.
    QTest::newRow("owned by another user, owner rights narrowed")
        << QStringLiteral("O:S-1-5-21-1-2-3-2000D:P(A;OICI;FA;;;BA)(A;;0x1200a9;;;OW)") << QString();
    // The same mechanism the other way round: the owner's entry grants modify, so the reason names
    // the owner rights SID, S-1-3-4.
    QTest::newRow("owned by another user, owner rights to modify")
        << QStringLiteral("O:S-1-5-21-1-2-3-2000D:P(A;OICI;FA;;;BA)(A;;%1;;;OW)").arg(kModify)
        << QStringLiteral("S-1-3-4");
    QTest::newRow("no owner") << QStringLiteral("D:P(A;OICI;FA;;;BA)") << QStringLiteral("owner");
}

void TestWinFolderAccess::changers()
{
    QFETCH(QString, sddl);
    QFETCH(QString, reason);
    const Descriptor descriptor = fromSddl(sddl);
    QVERIFY2(descriptor, qPrintable(sddl));
    const auto installer = sid(QString::fromWCharArray(kInstaller));
    // The answer is a text naming who may change the folder and how, or empty when there is nobody
    // to name.
    const QString found = Platform::folderChangers(descriptor.get(), installer.get());
    if (reason.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(reason), qPrintable(found));
}

// Built by hand: wine reads "D:NO_ACCESS_CONTROL" as an empty list and
// knows no object entries in SDDL.
void TestWinFolderAccess::listsSddlCannotSay()
{
    const auto administrators = sid(QStringLiteral("S-1-5-32-544"));
    const auto users = sid(QStringLiteral("S-1-5-32-545"));
    SECURITY_DESCRIPTOR descriptor;
    QVERIFY(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    QVERIFY(SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE));
    // Present but null: Windows then grants everyone full access.
    QVERIFY(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    const QString noList = Platform::folderChangers(&descriptor, nullptr);
    QVERIFY2(noList.contains(QStringLiteral("no access list")), qPrintable(noList));

    // An object entry without object types grants like a plain one.
    alignas(8) BYTE buffer[512];
    const PACL list = reinterpret_cast<PACL>(buffer);
    // Object entries need the DS revision of the list; the plain ACL_REVISION does not admit them.
    QVERIFY(InitializeAcl(list, sizeof buffer, ACL_REVISION_DS));
    // Administrators are accepted, so the object entry added below is what the answer has to be
    // about.
    QVERIFY(AddAccessAllowedAce(list, ACL_REVISION_DS, FILE_ALL_ACCESS, administrators.get()));
    const DWORD sidLength = GetLengthSid(users.get());
    // 4 bytes of header, 4 of mask and 4 of object flags come before the SID. With the flags at 0
    // both type GUIDs are left out, so the SID follows directly. The users SID has 8 + 2 * 4 = 16
    // bytes, which makes an entry of 28.
    QByteArray entry(int(12 + sidLength), '\0');
    const ACE_HEADER header = {ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, WORD(entry.size())};
    const DWORD mask = FILE_GENERIC_WRITE;
    const DWORD objectFlags = 0;
    std::memcpy(entry.data(), &header, sizeof header);
    std::memcpy(entry.data() + 4, &mask, sizeof mask);
    std::memcpy(entry.data() + 8, &objectFlags, sizeof objectFlags);
    std::memcpy(entry.data() + 12, users.get(), sidLength);
    // MAXDWORD appends the entry at the end of the list.
    QVERIFY(AddAce(list, ACL_REVISION_DS, MAXDWORD, entry.data(), DWORD(entry.size())));
    // Replaces the null list. The descriptor stores only pointers, so the buffer and the
    // administrators SID have to outlive its use.
    QVERIFY(SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE));
    const QString objectEntry = Platform::folderChangers(&descriptor, nullptr);
    // 5 is the value of ACCESS_ALLOWED_OBJECT_ACE_TYPE.
    QVERIFY2(objectEntry.contains(QStringLiteral("type 5")), qPrintable(objectEntry));
}

void TestWinFolderAccess::guardedListGivesUsersReadAndExecute()
{
    Platform::GuardedFolderAttributes attributes;
    QVERIFY(attributes.get());
    const PSECURITY_DESCRIPTOR descriptor = attributes.get()->lpSecurityDescriptor;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    QVERIFY(GetSecurityDescriptorControl(descriptor, &control, &revision));
    QVERIFY2(control & SE_DACL_PROTECTED, "nothing may be inherited from a drive root");
    const PACL list = listOf(descriptor);
    QVERIFY(list);
    // The SIDs asked for are administrators, the system (S-1-5-18), users and, last, signed-in
    // users, who must get nothing of their own.
    QCOMPARE(grantedRights(list, QStringLiteral("S-1-5-32-544")), ACCESS_MASK(FILE_ALL_ACCESS));
    QCOMPARE(grantedRights(list, QStringLiteral("S-1-5-18")), ACCESS_MASK(FILE_ALL_ACCESS));
    QCOMPARE(grantedRights(list, QStringLiteral("S-1-5-32-545")),
             ACCESS_MASK(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
    QCOMPARE(grantedRights(list, QStringLiteral("S-1-5-11")), ACCESS_MASK(0));
    // Everything installed inside gets the same list.
    ACL_SIZE_INFORMATION size = {};
    QVERIFY(GetAclInformation(list, &size, sizeof size, AclSizeInformation));
    // The three SIDs above were each found with rights, so exactly three entries means one for
    // each and none for anybody else.
    QCOMPARE(size.AceCount, DWORD(3));
    for (DWORD index = 0; index < size.AceCount; ++index) {
        void *entry = nullptr;
        QVERIFY(GetAce(list, index, &entry));
        const BYTE flags = static_cast<const ACE_HEADER *>(entry)->AceFlags;
        // Both inherit flags have to be set and inherit-only clear: the entry then covers the
        // folder itself as well as the files and folders inside.
        QCOMPARE(flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE),
                 OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    }
}

// The calls themselves: wine accepts the list on creation and answers with
// one made from the Unix mode, which the judging must pass.
void TestWinFolderAccess::createdFolderIsAccepted()
{
    if (!Platform::isPrivileged())
        QSKIP("needs an elevated run");
    QTemporaryDir dir;
    // The parent folder new is missing too, so create has to make both levels.
    const QString target = dir.filePath(QStringLiteral("new/Zelto 安装"));
    QString error;
    // The returned handle is a temporary that closes with this statement, so the next one opens
    // the folder afresh by its path.
    QVERIFY2(DirectoryHandle::create(target, Platform::FileMode::Executable, &error).isValid(), qPrintable(error));
    const DirectoryHandle opened = DirectoryHandle::openUnshared(target, &error);
    QVERIFY2(opened.isValid(), qPrintable(error));
}

// Wine turns a list given to an existing folder into its Unix mode, so a
// list letting everyone modify comes back as one.
void TestWinFolderAccess::folderOthersMayChangeIsRefused()
{
    if (!Platform::isPrivileged())
        QSKIP("needs an elevated run");
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Zelto"));
    QVERIFY(QDir().mkdir(target));
    const Descriptor open =
        fromSddl(QStringLiteral("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;%1;;;WD)").arg(kModify));
    QVERIFY(open);
    // SetNamedSecurityInfoW takes a pointer to writable text, hence a copy that is not const.
    std::wstring path = QDir::toNativeSeparators(target).toStdWString();
    // The protected flag keeps inheritable entries of the temporary folder's parent out, so the
    // three entries above are the whole list. The owner stays unchanged.
    QCOMPARE(SetNamedSecurityInfoW(&path[0], SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   listOf(open.get()), nullptr),
             DWORD(ERROR_SUCCESS));
    QString error;
    Platform::FileReason reason;
    QVERIFY(!DirectoryHandle::openUnshared(target, &error, &reason).isValid());
    QVERIFY(reason == Platform::FileError::AccessDenied);
    // The message has to name both the folder and the SID that may change it, here everyone. Case
    // is ignored for the path.
    QVERIFY2(error.contains(QDir::toNativeSeparators(target), Qt::CaseInsensitive)
                 && error.contains(QStringLiteral("S-1-1-0")),
             qPrintable(error));
    // Not elevated, or merely opened, the folder is fine.
    QVERIFY(DirectoryHandle::open(target).isValid());
}

void TestWinFolderAccess::folderUnderUserWritableParentIsAccepted()
{
    if (!Platform::isPrivileged())
        QSKIP("needs an elevated run");
    QTemporaryDir dir;
    const QString parent = dir.filePath(QStringLiteral("Games"));
    QVERIFY(QDir().mkdir(parent));
    const Descriptor open =
        fromSddl(QStringLiteral("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;%1;;;WD)").arg(kModify));
    std::wstring path = QDir::toNativeSeparators(parent).toStdWString();
    // The entries for files and folders inside (OICI) would pass everyone's modify right on to a
    // new subfolder. The folder created below must therefore not inherit them.
    QCOMPARE(SetNamedSecurityInfoW(&path[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   listOf(open.get()), nullptr),
             DWORD(ERROR_SUCCESS));
    QString error;
    // Shows first that the parent is refused, so the acceptance of the folder inside it means
    // something.
    QVERIFY(!DirectoryHandle::openUnshared(parent, &error).isValid());
    const QString target = parent + QStringLiteral("/Zelto");
    QVERIFY2(DirectoryHandle::create(target, Platform::FileMode::Executable, &error).isValid(), qPrintable(error));
    // Accepted although its parent is not: the folder is judged by its own owner and list.
    QVERIFY2(DirectoryHandle::openUnshared(target, &error).isValid(), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestWinFolderAccess)
#include "tst_winfolderaccess.moc"
