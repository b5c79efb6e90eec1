#pragma once

// Who may read and write a file, as its mode and POSIX ACL say, and how that carries over to a
// file with another owner or group. Only the POSIX back-end includes this.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace records {

// A file's access as its ACL has it (a file without one has the three classes only), each entry
// with the permissions it really gives: the mask already applied. Bits as in a mode: 4 read,
// 2 write, 1 execute.
struct Access
{
    uid_t owner = 0;
    gid_t group = 0;
    unsigned ownerPerms = 0;
    unsigned groupPerms = 0;
    unsigned otherPerms = 0;
    std::vector<std::pair<uid_t, unsigned>> users;
    std::vector<std::pair<gid_t, unsigned>> groups;

    // The permissions a user with these groups gets, as the kernel checks them (root aside).
    [[nodiscard]] unsigned permsOf(uid_t uid, const std::vector<gid_t> &memberOf) const;

    // Whether anything beyond the owner, the group and the others is named.
    [[nodiscard]] bool extended() const { return !users.empty() || !groups.empty(); }

    // The same people's access on a file owned by newOwner and newGroup, each given
    // change(perms) of what they effectively had: the new owner what that user had, the old
    // owner and every named user theirs as named entries, the old owning group and every named
    // group theirs as group entries, and the new group's own entry what its members had without
    // one, others' permissions. Where the owner or group changes, each member of the groups
    // involved who would still come out otherwise (a member of the new group who matched another
    // entry) is named with what they had; no user database is walked.
    [[nodiscard]] Access carriedTo(uid_t newOwner, gid_t newGroup,
                                   const std::function<unsigned(unsigned)> &change) const;
};

// Whether every user may read and write under a just what expected makes of what they may do
// under b: each user either names, with groupMembers each member the group database lists of a
// group either names (a user of two groups is listed in one), and anyone else (a member of one
// named group only, or of none).
[[nodiscard]] bool sameForEveryone(const Access &a, const Access &b,
                                   const std::function<unsigned(unsigned)> &expected,
                                   bool groupMembers);

// The access of the open file; nullopt, with errno, where it cannot be read.
[[nodiscard]] std::optional<Access> accessOf(int fd);

// Gives the open file exactly this access (mode bits without set-ID and sticky bits, and the
// ACL, or none where the three classes say it all). False, with errno, where the file system
// cannot keep it: ENOTSUP where it keeps no ACL.
[[nodiscard]] bool giveAccess(int fd, const Access &access);

// A user as the system's user database has it: the name and the primary group.
struct User
{
    std::string name;
    gid_t group = 0;
};
[[nodiscard]] std::optional<User> userOf(uid_t uid);

// The groups of a user, as the system's user database has them; empty where it knows no such
// user.
[[nodiscard]] std::vector<gid_t> groupsOf(uid_t uid);

// The groups the kernel checks for a user: this process's own for its user, else the user
// database's.
[[nodiscard]] std::vector<gid_t> checkedGroupsOf(uid_t uid);

// The groups of this process.
[[nodiscard]] std::vector<gid_t> ownGroups();

} // namespace records
