#pragma once

// Under Wine, files are Unix files, and the access lists Wine shows a Windows program stand only
// for part of their access (the owner and everyone; no group, no POSIX ACL). To save a file with
// exactly the old one's access, the save reads and gives it on the Unix side, through the Unix
// file behind a handle (Wine's own handle-to-descriptor call) and the kernel's calls. Only where
// Wine runs on Linux, whose calls these are.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace records::wine {

// Whether this program runs under Wine (on any system).
[[nodiscard]] bool running();

// What the kernel keeps of who may do what with a file.
struct UnixAccess
{
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0; // the permission bits
    std::optional<std::string> acl; // its POSIX ACL, as stored
    std::optional<std::string> wineSecurity; // the access list Wine keeps beside a mode
    friend bool operator==(const UnixAccess &, const UnixAccess &) = default;
};

// The access of the Unix file behind an open handle. ERROR_NOT_SUPPORTED where the Unix side
// cannot be reached (not under Wine on Linux).
[[nodiscard]] DWORD accessOf(HANDLE file, UnixAccess &access);

// Gives the file behind an open handle exactly that access, then reads it back:
// ERROR_ACCESS_DENIED where it did not come out so (this user may not give the file that owner
// or group), another system error where the Unix side cannot be reached.
[[nodiscard]] DWORD give(HANDLE file, const UnixAccess &access);

} // namespace records::wine
