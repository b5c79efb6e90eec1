#pragma once

// What each system's back-end of RecordFile provides; only the back-ends include this.
#include "records/record_file.h"

#include <memory>
#include <string>

namespace records {

class RecordFile::Impl
{
public:
    Impl(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout);
    ~Impl();

    [[nodiscard]] std::uint64_t size() const;
    [[nodiscard]] std::size_t read(char *into, std::size_t size);
    [[nodiscard]] LockOutcome lock(const std::function<void()> &whileWaiting);
    // The lock alone, nothing looked at again.
    void takeLock();
    [[nodiscard]] bool locked() const;
    [[nodiscard]] std::optional<FileStamp> stamp() const;
    [[nodiscard]] bool stillStamped(const FileStamp &earlier);
    void replace(std::string_view bytes, std::size_t unchangedPrefix);
    void setBeforeRename(std::function<void()> hook);

    const std::filesystem::path shownPath; // as the caller named it

private:
    struct State; // the system's handles
    std::unique_ptr<State> state;
};

// Reasons both back-ends give, in Russian as the program's other texts.
enum class FileKind { Folder, Link, Fifo, Socket, Device, Other };
[[nodiscard]] std::string notRegularReason(FileKind kind);
[[nodiscard]] std::string replacedReason();
[[nodiscard]] std::string aclReason();

} // namespace records
