// A Windows program under Wine runs in a Linux process: the kernel's calls are made directly,
// on a copy of the descriptor Wine keeps for a handle.
#include "records/win32/wine_unix.h"

#include <cstring>

namespace records::wine {

namespace {

using HandleToFd = LONG(__cdecl *)(HANDLE, unsigned, int *, unsigned *);
using HostVersion = void(__cdecl *)(const char **, const char **);

struct Entries
{
    HandleToFd handleToFd = nullptr;
    bool running = false;
    bool linux = false;
};

// One of Wine's own calls, null where there is none.
template<typename Call>
Call find(HMODULE module, const char *name)
{
    return reinterpret_cast<Call>(reinterpret_cast<void *>(::GetProcAddress(module, name)));
}

const Entries &entries()
{
    static const Entries found = [] {
        Entries wine;
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        if (!ntdll || !::GetProcAddress(ntdll, "wine_get_version"))
            return wine;
        wine.running = true;
        const auto host = find<HostVersion>(ntdll, "wine_get_host_version");
        const char *system = nullptr;
        const char *release = nullptr;
        if (host)
            host(&system, &release);
        wine.linux = system && std::strcmp(system, "Linux") == 0;
        wine.handleToFd = find<HandleToFd>(ntdll, "wine_server_handle_to_fd");
        return wine;
    }();
    return found;
}

// Linux's calls, by number: the result, or minus the error number.
#if defined(__x86_64__)
enum : long long {
    kClose = 3,
    kFchmod = 91,
    kFchown = 93,
    kFsetxattr = 190,
    kFgetxattr = 193,
    kFremovexattr = 199,
    kStatx = 332
};

long long call(long long number, long long a = 0, long long b = 0, long long c = 0, long long d = 0,
               long long e = 0)
{
    long long result = 0;
    register long long r10 asm("r10") = d;
    register long long r8 asm("r8") = e;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                 : "rcx", "r11", "memory");
    return result;
}
#elif defined(__i386__)
enum : long long {
    kClose = 6,
    kFchmod = 94,
    kFchown = 207, // fchown32
    kFsetxattr = 228,
    kFgetxattr = 231,
    kFremovexattr = 237,
    kStatx = 383
};

long long call(long long number, long long a = 0, long long b = 0, long long c = 0, long long d = 0,
               long long e = 0)
{
    long result = 0;
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(static_cast<long>(number)), "b"(static_cast<long>(a)),
                   "c"(static_cast<long>(b)), "d"(static_cast<long>(c)), "S"(static_cast<long>(d)),
                   "D"(static_cast<long>(e))
                 : "memory");
    return result;
}
#else
// No numbers known for this processor: the Unix side is not reached.
#define VERDICT_NO_UNIX_CALLS
enum : long long { kClose, kFchmod, kFchown, kFsetxattr, kFgetxattr, kFremovexattr, kStatx };

long long call(long long, long long = 0, long long = 0, long long = 0, long long = 0, long long = 0)
{
    return -38; // ENOSYS
}
#endif

long long address(const void *pointer)
{
    return static_cast<long long>(reinterpret_cast<std::intptr_t>(pointer));
}

constexpr const char *kAclName = "system.posix_acl_access";
constexpr const char *kWineSecurityName = "user.wine.sd";
constexpr long long kNoData = -61; // ENODATA
constexpr long long kNotSupported = -95; // EOPNOTSUPP

// An extended attribute: its bytes, nothing where the file has none; false where unreadable.
bool attribute(int fd, const char *name, std::optional<std::string> &value)
{
    value.reset();
    char buffer[4096];
    const long long got = call(kFgetxattr, fd, address(name), address(buffer), sizeof buffer);
    if (got == kNoData || got == kNotSupported)
        return true;
    if (got < 0)
        return false;
    value.emplace(buffer, static_cast<std::size_t>(got));
    return true;
}

// Sets or removes one; what came of it is read back after.
void setAttribute(int fd, const char *name, const std::optional<std::string> &value)
{
    if (value)
        (void)call(kFsetxattr, fd, address(name), address(value->data()),
                   static_cast<long long>(value->size()), 0);
    else
        (void)call(kFremovexattr, fd, address(name));
}

// Owner, group and mode alone: what can be read of a file nobody may open yet.
bool readStatus(int fd, UnixAccess &access)
{
    // struct statx: uid at 20, gid at 24, mode at 28 (16 bits); 256 bytes in all.
    alignas(8) unsigned char status[256] {};
    constexpr long long kEmptyPath = 0x1000; // AT_EMPTY_PATH
    constexpr long long kBasicStats = 0x7ff; // STATX_BASIC_STATS
    if (call(kStatx, fd, address(""), kEmptyPath, kBasicStats, address(status)) != 0)
        return false;
    std::uint16_t mode = 0;
    std::memcpy(&access.owner, status + 20, 4);
    std::memcpy(&access.group, status + 24, 4);
    std::memcpy(&mode, status + 28, 2);
    access.mode = mode & 07777u;
    return true;
}

bool read(int fd, UnixAccess &access)
{
    return readStatus(fd, access) && attribute(fd, kAclName, access.acl)
        && attribute(fd, kWineSecurityName, access.wineSecurity);
}

// Runs work on the descriptor behind a handle: its result, or ERROR_NOT_SUPPORTED where there is
// no Unix side to reach.
template<typename Work>
DWORD onDescriptor(HANDLE file, Work work)
{
    const Entries &wine = entries();
#ifdef VERDICT_NO_UNIX_CALLS
    constexpr bool calls = false;
#else
    constexpr bool calls = true;
#endif
    if (!calls || !wine.linux || !wine.handleToFd)
        return ERROR_NOT_SUPPORTED;
    int fd = -1;
    unsigned options = 0;
    if (wine.handleToFd(file, 0, &fd, &options) != 0 || fd < 0)
        return ERROR_NOT_SUPPORTED;
    const DWORD result = work(fd);
    (void)call(kClose, fd); // a descriptor of its own, which Wine duplicated
    return result;
}

} // namespace

bool running()
{
    return entries().running;
}

DWORD accessOf(HANDLE file, UnixAccess &access)
{
    return onDescriptor(file, [&](int fd) -> DWORD {
        return read(fd, access) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    });
}

DWORD give(HANDLE file, const UnixAccess &access)
{
    return onDescriptor(file, [&](int fd) -> DWORD {
        // The owner and group first (a change of owner clears set-ID bits), then the ACL, whose
        // mask and the mode's group bits are one, then the mode; last Wine's own list, which
        // changing the mode would not touch but which a new file may have been given.
        UnixAccess now;
        if (!readStatus(fd, now))
            return ERROR_ACCESS_DENIED;
        if (now.owner != access.owner || now.group != access.group)
            (void)call(kFchown, fd, access.owner, access.group);
        setAttribute(fd, kAclName, access.acl);
        (void)call(kFchmod, fd, access.mode);
        setAttribute(fd, kWineSecurityName, access.wineSecurity);
        return read(fd, now) && now == access ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    });
}

} // namespace records::wine
