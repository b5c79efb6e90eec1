// The save: a new file written beside the record file and put in its place.
#include "records/win32/impl.h"

#include "records/errors.h"

#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

namespace records {

namespace {

// What marks the program's temporary files.
constexpr DWORD kTemporaryMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;

// The security the old file had, to be given to the new one: who may read and write the records
// stays who it was. Its owner becomes the saving user, as any file that user makes; Windows lets
// nobody give a file away.
class Security
{
public:
    // Empty where the file system keeps none (FAT).
    explicit Security(const std::filesystem::path &file)
    {
        const DWORD error =
            ::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor);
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

    // Gives it to the open file; the system's error, or ERROR_SUCCESS.
    [[nodiscard]] DWORD giveTo(HANDLE file) const
    {
        if (!descriptor)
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
    bool isProtected = false;
    DWORD failure = ERROR_SUCCESS;
};

// Whether another program has the file open without letting it be deleted or renamed over:
// what keeps a replacement out although the user may write the file and the folder.
bool heldOpenElsewhere(const std::filesystem::path &file)
{
    const Handle probe(
        ::CreateFileW(file.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return !probe.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

} // namespace

bool RecordFile::Impl::stillOpenedFile() const
{
    Identity there;
    if (!identifyName(target, there)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return false;
        throw FileCreateError(shownPath, systemError(error));
    }
    if (there.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        throw FileCreateError(shownPath, kindReason(there.attributes));
    if (!(there == opened))
        throw RecordFileReplaced(shownPath);
    return true;
}

// Temporary files of copies that ended while saving: only a lock holder ever makes them, so
// none of them is still being written, and a save takes the name in one step, so none of them
// holds a text that was ever shown: the record file at the name has everything they have but
// the unsaved line. Cleared only while that file stands there. What cannot be deleted (another
// user's) stays.
void RecordFile::Impl::clearLeftovers() const
{
    // Only files the program made: they are hidden and temporary (some file systems keep only
    // one of the two), which a person's own file at such a name hardly is; one still being
    // written cannot be deleted anyway.
    const auto clear = [](const std::filesystem::path &name, DWORD attributes) {
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kTemporaryMark)
            && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            ::DeleteFileW(name.c_str());
    };
    std::filesystem::path fixed = target;
    fixed += L".saving";
    clear(fixed, ::GetFileAttributesW(fixed.c_str()));
    std::filesystem::path pattern = fixed;
    pattern += L".??????";
    WIN32_FIND_DATAW found {};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        clear(target.parent_path() / found.cFileName, found.dwFileAttributes);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// The usual temporary name, or, where something that is not ours stands there, a fresh one.
Handle RecordFile::Impl::createTemporary(std::filesystem::path &temp) const
{
    const auto create = [](const std::filesystem::path &name) {
        return Handle(::CreateFileW(name.c_str(), GENERIC_WRITE | WRITE_DAC | READ_CONTROL, 0,
                                    nullptr, CREATE_NEW, kTemporaryMark, nullptr));
    };
    temp = target;
    temp += L".saving";
    Handle made = create(temp);
    static constexpr wchar_t letters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters / sizeof *letters - 2);
    for (int attempt = 0; !made.valid() && attempt < 100; ++attempt) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS
            && error != ERROR_ACCESS_DENIED)
            break;
        temp = target;
        temp += L".saving.";
        for (int i = 0; i < 6; ++i)
            temp += std::wstring(1, letters[pick(entropy)]);
        made = create(temp);
    }
    if (!made.valid())
        throw FileCreateError(shownPath, lastError());
    return made;
}

void RecordFile::Impl::replace(std::string_view bytes, std::size_t /*unchangedPrefix*/)
{
    file.reset();
    const bool exists = stillOpenedFile();
    // A read-only record file stays unwritten, as it would be if written in place.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (exists && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw FileCreateError(shownPath, systemError(ERROR_ACCESS_DENIED));
    // Read before anything is written: a file whose security cannot be carried over is not
    // replaced, since the new one would be open to others than the old one.
    std::optional<Security> security;
    if (exists) {
        security.emplace(target);
        if (security->readError() != ERROR_SUCCESS)
            throw FileCreateError(shownPath, securityReason(), ErrorKind::CannotCreate,
                                  systemError(security->readError()));
        clearLeftovers();
    }

    std::filesystem::path temp;
    Handle out = createTemporary(temp);
    const auto removeTemp = [&] {
        out.reset();
        ::DeleteFileW(temp.c_str());
    };
    const auto fail = [&](DWORD error) {
        removeTemp();
        throw FileCreateError(shownPath, systemError(error));
    };
    for (std::size_t written = 0; written < bytes.size();) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 30));
        DWORD done = 0;
        if (!::WriteFile(out.get(), bytes.data() + written, chunk, &done, nullptr) || done == 0)
            fail(::GetLastError());
        written += done;
    }
    if (!::FlushFileBuffers(out.get()))
        fail(::GetLastError());
    if (security) {
        if (const DWORD error = security->giveTo(out.get()); error != ERROR_SUCCESS) {
            removeTemp();
            throw FileCreateError(shownPath, securityReason(), ErrorKind::CannotCreate,
                                  systemError(error));
        }
    }
    // The record file keeps its own attributes, not the temporary file's mark; one made anew
    // gets none. Set on the handle, as the last thing before the rename.
    FILE_BASIC_INFO basic {};
    basic.FileAttributes = exists && attributes != INVALID_FILE_ATTRIBUTES
        ? attributes & ~DWORD { FILE_ATTRIBUTE_TEMPORARY }
        : FILE_ATTRIBUTE_NORMAL;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;

    if (beforeRename)
        beforeRename();
    // The write may have taken a while: look again right before the replacement.
    bool stillThere = false;
    try {
        stillThere = stillOpenedFile();
    } catch (...) {
        removeTemp();
        throw;
    }
    if (!::SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic))
        fail(::GetLastError());
    out.reset();
    // Let go only now, for the rename to put the new file in the old one's place.
    guard.reset();
    // In one step: whenever this copy ends, the name holds the old text or the new one, never
    // nothing. Another program that has the file open without delete sharing (a viewer, a
    // virus scanner) is waited for within the lock's timeout. A file removed by hand is made
    // anew, but never over one that someone has put at its name since.
    const DWORD flags =
        stillThere ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH : MOVEFILE_WRITE_THROUGH;
    const auto deadline = std::chrono::steady_clock::now() + lockTimeout;
    for (;;) {
        if (::MoveFileExW(temp.c_str(), target.c_str(), flags))
            break;
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            ::DeleteFileW(temp.c_str());
            throw RecordFileReplaced(shownPath);
        }
        const bool held = (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED
                           || error == ERROR_LOCK_VIOLATION)
            && heldOpenElsewhere(target);
        if (!held || std::chrono::steady_clock::now() >= deadline) {
            ::DeleteFileW(temp.c_str());
            if (held)
                throw FileCreateError(shownPath, heldOpenForReplaceReason(), ErrorKind::HeldOpen,
                                      systemError(error));
            throw FileCreateError(shownPath, systemError(error));
        }
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What now stands at the name is ours: a second save from here replaces it in turn.
    (void)identifyName(target, opened);
}

} // namespace records
