// The save: a new file written beside the record file and put in its place.
#include "records/win32/impl.h"

#include "records/errors.h"

#include <algorithm>
#include <random>
#include <thread>

namespace records {

namespace {

// What marks the program's temporary files.
constexpr DWORD kTemporaryMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;

// Retries a replacement for a short while when another program (an indexer, a virus scanner)
// has the file open for a moment.
template<typename Call>
bool retried(Call call)
{
    for (int attempt = 0;; ++attempt) {
        if (call())
            return true;
        const DWORD error = ::GetLastError();
        const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED
            || error == ERROR_LOCK_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
        if (!busy || attempt == 40) {
            ::SetLastError(error);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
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
// none of them is still being written. What cannot be deleted (another user's) stays.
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
        return Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    kTemporaryMark, nullptr));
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
    clearLeftovers();

    std::filesystem::path temp;
    Handle out = createTemporary(temp);
    const auto fail = [&](DWORD error) {
        out.reset();
        ::DeleteFileW(temp.c_str());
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
    out.reset();

    if (beforeRename)
        beforeRename();
    // The write may have taken a while: look again right before the replacement.
    bool stillThere = false;
    try {
        stillThere = stillOpenedFile();
    } catch (...) {
        ::DeleteFileW(temp.c_str());
        throw;
    }
    // Let go only now, for the replacement to move the old file away.
    guard.reset();
    // Replacing keeps the old file's attributes and security; a file removed by hand meanwhile
    // is created anew.
    const bool replaced = stillThere
        ? retried([&] {
              return ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                  != 0;
          })
        : retried([&] {
              return ::MoveFileExW(temp.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                  != 0;
          });
    if (!replaced) {
        const DWORD error = ::GetLastError();
        // ReplaceFileW can fail half-way with the old file already gone and the new one still
        // under its temporary name (ERROR_UNABLE_TO_MOVE_REPLACEMENT): put the new one in place
        // rather than delete the only copy left.
        if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES
            && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
            if (!::MoveFileExW(temp.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                throw FileCreateError(shownPath, systemError(error));
        } else {
            fail(error);
        }
    }
    // The record file keeps its own attributes, not the temporary file's mark; one made anew
    // gets none.
    const DWORD wanted = exists && attributes != INVALID_FILE_ATTRIBUTES
        ? attributes & ~DWORD { FILE_ATTRIBUTE_TEMPORARY }
        : FILE_ATTRIBUTE_NORMAL;
    if (::GetFileAttributesW(target.c_str()) != wanted)
        ::SetFileAttributesW(target.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL);
    // What now stands at the name is ours: a second save from here replaces it in turn.
    (void)identifyName(target, opened);
}

} // namespace records
