// The save: a new file written beside the record file and put in its place.
#include "records/win32/impl.h"

#include "records/errors.h"

#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace records {

namespace {

// What marks the program's temporary files.
constexpr DWORD kTemporaryMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;

// The security the old file had, to be given to the new one: who may read and write the records
// stays who it was. On Windows its access list; its owner becomes the saving user, as any file
// that user makes, since Windows lets nobody give a file away. Under Wine the list stands for the
// Unix file's owner and others' bits only (and adds the system's full access, which Wine would
// turn into every bit for everyone): the new file is made with those two entries, without
// execute, and Wine gives the group what it gives the owner. Another user's file is not saved
// there, since the new one would be this user's.
class Security
{
public:
    // Empty where the file system keeps none (FAT).
    explicit Security(const std::filesystem::path &file)
    {
        const DWORD error = ::GetNamedSecurityInfoW(
            file.c_str(), SE_FILE_OBJECT,
            DACL_SECURITY_INFORMATION | (underWine() ? OWNER_SECURITY_INFORMATION : 0), &owner,
            nullptr, &dacl, nullptr, &descriptor);
        if (error != ERROR_SUCCESS) {
            descriptor = nullptr;
            dacl = nullptr;
            failure = error == ERROR_NOT_SUPPORTED ? ERROR_SUCCESS : error;
            return;
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (::GetSecurityDescriptorControl(descriptor, &control, &revision))
            isProtected = (control & SE_DACL_PROTECTED) != 0;
        if (underWine())
            keepUnixPart();
    }
    Security(const Security &) = delete;
    Security &operator=(const Security &) = delete;
    ~Security()
    {
        if (descriptor)
            ::LocalFree(descriptor);
    }

    // The error of reading it, ERROR_SUCCESS where it was read or there is none.
    [[nodiscard]] DWORD readError() const { return failure; }

    // The security a new file is to be made with: under Wine the whole of it, null elsewhere.
    [[nodiscard]] SECURITY_ATTRIBUTES *forCreation()
    {
        return created.lpSecurityDescriptor ? &created : nullptr;
    }

    // Gives it to the open file; the system's error, or ERROR_SUCCESS.
    [[nodiscard]] DWORD giveTo(HANDLE file) const
    {
        if (!descriptor || created.lpSecurityDescriptor)
            return ERROR_SUCCESS;
        const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION
            | (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION
                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const DWORD error =
            ::SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
        return error == ERROR_NOT_SUPPORTED ? ERROR_SUCCESS : error;
    }

private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr; // inside descriptor
    PSID owner = nullptr; // inside descriptor, under Wine
    bool isProtected = false;
    DWORD failure = ERROR_SUCCESS;
    std::vector<unsigned char> unixPart; // an ACL
    SECURITY_DESCRIPTOR createdDescriptor {};
    SECURITY_ATTRIBUTES created {};

    // The entries Wine reads back as mode bits: this user's (the owner's bits) and everyone's.
    void keepUnixPart()
    {
        std::vector<unsigned char> token(256);
        const Handle process([] {
            HANDLE opened = INVALID_HANDLE_VALUE;
            return ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)
                ? opened
                : INVALID_HANDLE_VALUE;
        }());
        DWORD size = 0;
        BYTE everyone[SECURITY_MAX_SID_SIZE];
        DWORD everyoneSize = sizeof everyone;
        ACL_SIZE_INFORMATION sizes {};
        if (!dacl || !process.valid()
            || !::GetTokenInformation(process.get(), TokenUser, token.data(),
                                      static_cast<DWORD>(token.size()), &size)
            || !::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &everyoneSize)
            || !::GetAclInformation(dacl, &sizes, sizeof sizes, AclSizeInformation)) {
            failure = ::GetLastError() ? ::GetLastError() : ERROR_INVALID_SECURITY_DESCR;
            return;
        }
        const PSID user = reinterpret_cast<TOKEN_USER *>(token.data())->User.Sid;
        // Another user's file (Wine names every other owner anonymous): the new file would be
        // this user's, and its owner's access has no entry to be carried in.
        if (!owner || !::EqualSid(owner, user)) {
            failure = ERROR_ACCESS_DENIED;
            return;
        }
        unixPart.resize(sizes.AclBytesInUse);
        const auto acl = reinterpret_cast<PACL>(unixPart.data());
        bool ok = ::InitializeAcl(acl, sizes.AclBytesInUse, ACL_REVISION);
        for (DWORD i = 0; ok && i < sizes.AceCount; ++i) {
            void *found = nullptr;
            if (!::GetAce(dacl, i, &found))
                continue;
            const auto header = static_cast<ACE_HEADER *>(found);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE
                && header->AceType != ACCESS_DENIED_ACE_TYPE)
                continue;
            // Allowed and denied entries share their layout.
            const auto ace = static_cast<ACCESS_ALLOWED_ACE *>(found);
            const PSID sid = &ace->SidStart;
            if (!::EqualSid(sid, user) && !::EqualSid(sid, everyone))
                continue;
            ok = header->AceType == ACCESS_DENIED_ACE_TYPE
                ? ::AddAccessDeniedAce(acl, ACL_REVISION, ace->Mask, sid)
                : ::AddAccessAllowedAce(acl, ACL_REVISION, ace->Mask & ~FILE_EXECUTE, sid);
        }
        if (!ok || !::InitializeSecurityDescriptor(&createdDescriptor, SECURITY_DESCRIPTOR_REVISION)
            || !::SetSecurityDescriptorDacl(&createdDescriptor, TRUE, acl, FALSE)) {
            failure = ::GetLastError();
            return;
        }
        created = { sizeof created, &createdDescriptor, FALSE };
    }
};

// Removes one of the program's temporary files. One that nobody may write (a record file's
// access without write for its owner) shows as read-only: that goes first.
void removeTemporary(const std::filesystem::path &temp)
{
    if (::DeleteFileW(temp.c_str()))
        return;
    const DWORD marks = ::GetFileAttributesW(temp.c_str());
    if (marks != INVALID_FILE_ATTRIBUTES && (marks & FILE_ATTRIBUTE_READONLY)
        && ::SetFileAttributesW(temp.c_str(), marks & ~FILE_ATTRIBUTE_READONLY))
        ::DeleteFileW(temp.c_str());
}

enum class Sharing {
    Free, // the file may be replaced now: whoever had it open has let go
    HeldOpen, // another program has it open without letting it be renamed over
    Refused, // this user may not replace it at all
};

// The error of opening the file itself with access, sharing everything, so that only what
// others hold and what this user may do count: ERROR_SUCCESS where it opens.
DWORD probeOpen(const std::filesystem::path &file, DWORD access)
{
    const Handle probe(
        ::CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return probe.valid() ? ERROR_SUCCESS : ::GetLastError();
}

// What keeps a replacement out, looked at by opening the file for deletion as the rename would.
Sharing sharingOf(const std::filesystem::path &file)
{
    const DWORD error = probeOpen(file, DELETE);
    return error == ERROR_SUCCESS          ? Sharing::Free
        : error == ERROR_SHARING_VIOLATION ? Sharing::HeldOpen
                                           : Sharing::Refused;
}

// Whether the system refuses this user writing the file, whoever else has it open.
bool writeRefused(const std::filesystem::path &file)
{
    return probeOpen(file, GENERIC_WRITE) == ERROR_ACCESS_DENIED;
}

FileStamp stampOfHandle(HANDLE handle)
{
    Identity identity;
    return identify(handle, identity) ? identity : Identity {};
}

// The byte every copy locks on its own temporary file while it lives.
bool lockFirstByte(HANDLE file, DWORD flags)
{
    OVERLAPPED at {};
    return ::LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

enum class RenameOutcome { Done, NameTaken, TryByName };

// Renames the open temporary file to another name (the record file's) in one step, with the rename
// of newer systems that replaces a file others have open for reading (POSIX semantics), and flushes
// the change. TryByName where the system has no such rename, or refuses it.
RenameOutcome renameOpen(HANDLE temp, const std::filesystem::path &to, bool replace)
{
    const std::wstring &name = to.native();
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    info->Flags =
        FILE_RENAME_FLAG_POSIX_SEMANTICS | (replace ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    // FileRenameInfoEx, which MinGW's headers give only for later targets than this one.
    constexpr auto renameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    if (!::SetFileInformationByHandle(temp, renameInfoEx, info,
                                      static_cast<DWORD>(buffer.size()))) {
        const DWORD error = ::GetLastError();
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
            ? RenameOutcome::NameTaken
            : RenameOutcome::TryByName;
    }
    (void)::FlushFileBuffers(temp);
    return RenameOutcome::Done;
}

} // namespace

bool RecordFile::Impl::stillOpenedFile() const
{
    Identity there;
    if (!identifyName(target, there)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return false;
        throw saveError(shownPath, systemError(error));
    }
    if (there.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        throw saveError(shownPath, ErrorKind::NotRegular, kindReason(there.attributes));
    // Another file, or the one read written since (an editor saving in place): its text must be
    // read again.
    if (there != opened)
        throw replacedFile(shownPath);
    return true;
}

void RecordFile::Impl::checkWritable()
{
    // A read-only record file stays unwritten, as it would be if written in place.
    recordAttributes = ::GetFileAttributesW(target.c_str());
    if (recordAttributes != INVALID_FILE_ATTRIBUTES && (recordAttributes & FILE_ATTRIBUTE_READONLY))
        throw saveError(shownPath, systemError(ERROR_ACCESS_DENIED));
}

std::vector<std::filesystem::path> RecordFile::Impl::leftoverEntries() const
{
    const std::wstring vouched = target.filename().wstring() + L".saving";
    std::vector<std::filesystem::path> found;
    std::filesystem::path pattern = target;
    pattern += L".saving*";
    WIN32_FIND_DATAW entry {};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        // dat.tsx.saving, or dat.tsx.saving.XXXXXX as a save names one.
        const std::wstring name = entry.cFileName;
        if (!(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            && (name == vouched
                || (name.size() == vouched.size() + 7 && name[vouched.size()] == L'.')))
            found.emplace_back(name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return found;
}

std::optional<Leftover> RecordFile::Impl::openLeftover(const std::filesystem::path &entry) const
{
    // A live copy's own file is open without read sharing (a Windows copy's) or locked (a copy
    // on another system, or under Wine a Linux one's).
    const Handle in(::CreateFileW(inFolder(entry).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    LARGE_INTEGER length {};
    if (!in.valid() || !::GetFileSizeEx(in.get(), &length) || !lockFirstByte(in.get(), 0))
        return std::nullopt;
    Leftover found;
    found.stamp = stampOfHandle(in.get());
    if (static_cast<std::uint64_t>(length.QuadPart) <= kMaxRecordFileSize) {
        found.text.resize(static_cast<std::size_t>(length.QuadPart));
        DWORD got = 0;
        found.whole = found.text.empty()
            || (::ReadFile(in.get(), found.text.data(), static_cast<DWORD>(found.text.size()), &got,
                           nullptr)
                && got == found.text.size());
    }
    return found;
}

void RecordFile::Impl::remove(const std::filesystem::path &entry) const
{
    removeTemporary(inFolder(entry));
}

MoveOutcome RecordFile::Impl::moveAside(const std::filesystem::path &entry,
                                        const std::filesystem::path &to) const
{
    const std::filesystem::path aside = inFolder(to);
    // Never over another file; visible, as a file a person is to look at.
    if (::MoveFileExW(inFolder(entry).c_str(), aside.c_str(), 0)) {
        const DWORD attributes = ::GetFileAttributesW(aside.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            ::SetFileAttributesW(aside.c_str(),
                                 (attributes & ~kTemporaryMark)
                                     | (attributes == kTemporaryMark ? FILE_ATTRIBUTE_NORMAL : 0));
        return MoveOutcome::Done;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveOutcome::NameTaken
                                                                       : MoveOutcome::Failed;
}

Temporary RecordFile::Impl::createTemporary(bool standing) const
{
    // Read before anything is written: a file whose security cannot be carried over is not
    // replaced, since the new one would be open to others than the old one.
    std::optional<Security> security;
    if (standing) {
        security.emplace(target);
        if (security->readError() != ERROR_SUCCESS)
            throw saveError(shownPath, ErrorKind::SecurityNotCarried, {},
                            systemError(security->readError()));
    }
    SECURITY_ATTRIBUTES *given = security ? security->forCreation() : nullptr;
    // Under Wine a later change of attributes also changes the Unix mode (it adds write where
    // there is read): no mark to clear there, and a hidden record file's new text is made hidden
    // from the start.
    const DWORD attributes = !underWine() ? kTemporaryMark
        : recordAttributes != INVALID_FILE_ATTRIBUTES && (recordAttributes & FILE_ATTRIBUTE_HIDDEN)
        ? FILE_ATTRIBUTE_HIDDEN
        : FILE_ATTRIBUTE_NORMAL;
    const auto create = [given, attributes](const std::filesystem::path &name) {
        // Delete sharing only, so that it can be renamed by name while this copy keeps it open
        // to set its attributes once it stands at the record file's name.
        return Handle(::CreateFileW(
            name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | WRITE_DAC | READ_CONTROL | DELETE,
            FILE_SHARE_DELETE, given, CREATE_NEW, attributes, nullptr));
    };
    Temporary temp;
    for (int attempt = 0; !temp.handle.valid() && attempt < 100; ++attempt) {
        if (attempt > 0) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS
                && error != ERROR_ACCESS_DENIED)
                break;
        }
        temp.name = entry(".saving." + randomLetters(6));
        temp.handle = create(inFolder(temp.name));
    }
    if (!temp.handle.valid())
        throw saveError(shownPath, lastError());
    temp.stamp = stampOfHandle(temp.handle.get());
    (void)lockFirstByte(temp.handle.get(), LOCKFILE_EXCLUSIVE_LOCK);
    // Before a byte is written: the records are never in a file others may open more widely.
    if (security) {
        if (const DWORD error = security->giveTo(temp.handle.get()); error != ERROR_SUCCESS) {
            discard(temp);
            throw saveError(shownPath, ErrorKind::SecurityNotCarried, {}, systemError(error));
        }
    }
    return temp;
}

void RecordFile::Impl::writeTemporary(Temporary &temp, std::string_view bytes,
                                      std::size_t /*unchangedPrefix*/) const
{
    // The whole text is written: the file is closed once read, so nothing can be shared from it.
    for (std::size_t written = 0; written < bytes.size();) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 30));
        DWORD done = 0;
        if (!::WriteFile(temp.handle.get(), bytes.data() + written, chunk, &done, nullptr)
            || done == 0)
            throw saveError(shownPath, lastError());
        written += done;
    }
}

void RecordFile::Impl::syncTemporary(Temporary &temp) const
{
    if (!::FlushFileBuffers(temp.handle.get()))
        throw saveError(shownPath, lastError());
}

DWORD RecordFile::Impl::moveTemporary(Temporary &temp, const std::filesystem::path &entry) const
{
    const std::filesystem::path to = inFolder(entry);
    switch (renameOpen(temp.handle.get(), to, false)) {
    case RenameOutcome::Done:
        temp.name = entry;
        return ERROR_SUCCESS;
    case RenameOutcome::NameTaken:
        return ERROR_ALREADY_EXISTS;
    case RenameOutcome::TryByName:
        break;
    }
    if (!::MoveFileExW(inFolder(temp.name).c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return ::GetLastError();
    temp.name = entry;
    return ERROR_SUCCESS;
}

bool RecordFile::Impl::nameTemporary(Temporary &temp, const std::filesystem::path &entry) const
{
    if (::GetFileAttributesW(inFolder(entry).c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = moveTemporary(temp, entry);
    // Where it cannot be renamed at all, it keeps the name it was made with.
    return error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS;
}

std::optional<FileStamp> RecordFile::Impl::stampAt(const std::filesystem::path &entry) const
{
    Identity there;
    if (!identifyName(inFolder(entry), there))
        return std::nullopt;
    return there;
}

FileStamp RecordFile::Impl::stampOf(const Temporary &temp) const
{
    return temp.stamp;
}

void RecordFile::Impl::renameOver(Temporary &temp, bool replace)
{
    replacing = replace;
    switch (renameOpen(temp.handle.get(), target, replace)) {
    case RenameOutcome::Done:
        return;
    case RenameOutcome::NameTaken:
        throw replacedFile(shownPath);
    case RenameOutcome::TryByName:
        break;
    }
    // In one step: whenever this copy ends, the name holds the old text or the new one, never
    // nothing. Another program that has the file open without delete sharing (a viewer, a
    // virus scanner) is waited for within the lock's timeout. A file removed by hand is made
    // anew, but never over one that someone has put at its name since.
    const std::filesystem::path from = inFolder(temp.name);
    const DWORD flags =
        replace ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH : MOVEFILE_WRITE_THROUGH;
    const auto deadline = std::chrono::steady_clock::now() + lockTimeout;
    for (;;) {
        if (::MoveFileExW(from.c_str(), target.c_str(), flags))
            return;
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            throw replacedFile(shownPath);
        // Another program with the file open keeps the rename out for as long as it does:
        // other copies for the moment of a lookup, a viewer until it is closed.
        const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED
            || error == ERROR_LOCK_VIOLATION;
        const Sharing sharing = busy ? sharingOf(target) : Sharing::Refused;
        // Where another system removed or replaced the lock file, another copy may be saving
        // while this one waits: both are looked at again before each try.
        if (busy && (!lockAtName() || (replace && !stillOpenedFile())))
            throw replacedFile(shownPath);
        if (sharing == Sharing::Refused || std::chrono::steady_clock::now() >= deadline) {
            // Still kept out at the end: open elsewhere, even where it may be deleted (an
            // older system, and Wine, replaces no file that is open at all). But where it may
            // be deleted and yet the system refuses the change itself, whoever has it open, that
            // is said: the file may not be opened for writing (marked immutable on Linux, under
            // Wine), or the folder lets not even this copy's own file be renamed (append-only).
            if (sharing == Sharing::HeldOpen
                || (sharing == Sharing::Free && !writeRefused(target) && !renameRefused(temp)))
                throw saveError(shownPath, ErrorKind::HeldOpenForReplace, {}, systemError(error));
            throw saveError(shownPath, systemError(error));
        }
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(sharing == Sharing::Free ? 2 : 20));
    }
}

bool RecordFile::Impl::renameRefused(Temporary &temp) const
{
    // To another name of the program's own: where it goes through, it keeps that name.
    return moveTemporary(temp, entry(".saving." + randomLetters(6))) == ERROR_ACCESS_DENIED;
}

void RecordFile::Impl::adopt(Temporary &&temp)
{
    // The record file keeps its own attributes, not the temporary file's mark; one made anew
    // gets none. Set once the new file stands at the name: until then it carries the mark. One
    // ended between the rename and this leaves the record file marked, which the next save
    // undoes, also where a file system kept only one of the two bits (Wine keeps the hidden
    // one alone).
    FILE_BASIC_INFO basic {};
    if (replacing && recordAttributes != INVALID_FILE_ATTRIBUTES) {
        // Whether this file system keeps the temporary bit, as the new file shows: where it
        // does, a record file hidden alone is a person's choice and stays so.
        FILE_ATTRIBUTE_TAG_INFO made {};
        const bool keepsTemporary = ::GetFileInformationByHandleEx(
                                        temp.handle.get(), FileAttributeTagInfo, &made, sizeof made)
            && (made.FileAttributes & FILE_ATTRIBUTE_TEMPORARY);
        basic.FileAttributes =
            (recordAttributes & kTemporaryMark) == kTemporaryMark || !keepsTemporary
            ? recordAttributes & ~kTemporaryMark
            : recordAttributes & ~DWORD { FILE_ATTRIBUTE_TEMPORARY };
    }
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Where this fails the file works as ever, only marked until the next save.
    if (!underWine())
        (void)::SetFileInformationByHandle(temp.handle.get(), FileBasicInfo, &basic, sizeof basic);
    temp.handle.reset();
    (void)identifyName(target, opened);
}

void RecordFile::Impl::openToWriters(const std::filesystem::path &, const FileStamp &) const
{
    // The temporary file is made with the record file's own security, in one step: a leftover
    // never has less.
}

void RecordFile::Impl::discard(Temporary &temp) const
{
    // Closed first (it is open without sharing), then removed where its name is shown to hold it.
    temp.handle.reset();
    if (!temp.name.empty() && holds(*this, temp.name, temp.stamp))
        remove(temp.name);
}

} // namespace records
