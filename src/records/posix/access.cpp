#include "records/posix/access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <acl/libacl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <memory>

namespace records {

namespace {

struct FreeAcl
{
    void operator()(acl_t acl) const { acl_free(acl); }
};
using AclPointer = std::unique_ptr<std::remove_pointer_t<acl_t>, FreeAcl>;

unsigned permsOfEntry(acl_entry_t entry)
{
    acl_permset_t permset = nullptr;
    if (acl_get_permset(entry, &permset) != 0)
        return 0;
    return (acl_get_perm(permset, ACL_READ) == 1 ? 4u : 0u)
        | (acl_get_perm(permset, ACL_WRITE) == 1 ? 2u : 0u)
        | (acl_get_perm(permset, ACL_EXECUTE) == 1 ? 1u : 0u);
}

bool addEntry(acl_t &acl, acl_tag_t tag, const void *qualifier, unsigned perms)
{
    acl_entry_t entry = nullptr;
    acl_permset_t permset = nullptr;
    if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0
        || (qualifier && acl_set_qualifier(entry, qualifier) != 0)
        || acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0)
        return false;
    for (const auto &[bit, perm] : { std::pair { 4u, ACL_READ }, std::pair { 2u, ACL_WRITE },
                                     std::pair { 1u, ACL_EXECUTE } }) {
        if ((perms & bit) && acl_add_perm(permset, perm) != 0)
            return false;
    }
    return acl_set_permset(entry, permset) == 0;
}

bool contains(const std::vector<gid_t> &groups, gid_t group)
{
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

} // namespace

unsigned Access::permsOf(uid_t uid, const std::vector<gid_t> &memberOf) const
{
    if (uid == owner)
        return ownerPerms;
    for (const auto &[user, perms] : users) {
        if (user == uid)
            return perms;
    }
    // Any group entry that matches decides, and then others' permissions no longer count.
    bool matched = false;
    unsigned perms = 0;
    if (contains(memberOf, group)) {
        matched = true;
        perms |= groupPerms;
    }
    for (const auto &[named, namedPerms] : groups) {
        if (contains(memberOf, named)) {
            matched = true;
            perms |= namedPerms;
        }
    }
    return matched ? perms : otherPerms;
}

bool Access::readersWrite() const
{
    const auto writesIfReads = [](unsigned perms) { return !(perms & 4) || (perms & 2); };
    if (!writesIfReads(ownerPerms) || !writesIfReads(groupPerms) || !writesIfReads(otherPerms))
        return false;
    return std::all_of(users.begin(), users.end(),
                       [&](const auto &entry) { return writesIfReads(entry.second); })
        && std::all_of(groups.begin(), groups.end(),
                       [&](const auto &entry) { return writesIfReads(entry.second); });
}

Access Access::carriedTo(uid_t newOwner, gid_t newGroup,
                         const std::function<unsigned(unsigned)> &change) const
{
    Access carried;
    carried.owner = newOwner;
    carried.group = newGroup;
    carried.otherPerms = change(otherPerms);
    if (newOwner == owner) {
        carried.ownerPerms = change(ownerPerms);
        for (const auto &[user, perms] : users)
            carried.users.emplace_back(user, change(perms));
    } else {
        const std::vector<gid_t> memberOf =
            newOwner == ::geteuid() ? ownGroups() : groupsOf(newOwner);
        carried.ownerPerms = change(permsOf(newOwner, memberOf));
        carried.users.emplace_back(owner, change(ownerPerms));
        for (const auto &[user, perms] : users) {
            if (user != newOwner && user != owner)
                carried.users.emplace_back(user, change(perms));
        }
    }
    if (newGroup == group) {
        carried.groupPerms = change(groupPerms);
        for (const auto &[named, perms] : groups)
            carried.groups.emplace_back(named, change(perms));
    } else {
        // The new group's members had what a named entry gave them, or else what others had.
        unsigned had = otherPerms;
        for (const auto &[named, perms] : groups) {
            if (named == newGroup)
                had = perms;
        }
        carried.groupPerms = change(had);
        carried.groups.emplace_back(group, change(groupPerms));
        for (const auto &[named, perms] : groups) {
            if (named != newGroup && named != group)
                carried.groups.emplace_back(named, change(perms));
        }
    }
    return carried;
}

std::optional<Access> accessOf(int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    Access access;
    access.owner = info.st_uid;
    access.group = info.st_gid;
    access.ownerPerms = (info.st_mode >> 6) & 7;
    access.groupPerms = (info.st_mode >> 3) & 7;
    access.otherPerms = info.st_mode & 7;
    const AclPointer acl(acl_get_fd(fd));
    if (!acl) {
        // A file system without ACLs: the mode says it all.
        if (errno == ENOTSUP || errno == ENOSYS)
            return access;
        return std::nullopt;
    }
    unsigned mask = 7;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0)
            return std::nullopt;
        const unsigned perms = permsOfEntry(entry);
        switch (tag) {
        case ACL_USER_OBJ:
            access.ownerPerms = perms;
            break;
        case ACL_GROUP_OBJ:
            access.groupPerms = perms;
            break;
        case ACL_OTHER:
            access.otherPerms = perms;
            break;
        case ACL_MASK:
            mask = perms;
            break;
        case ACL_USER:
        case ACL_GROUP: {
            void *qualifier = acl_get_qualifier(entry);
            if (!qualifier)
                return std::nullopt;
            if (tag == ACL_USER)
                access.users.emplace_back(*static_cast<uid_t *>(qualifier), perms);
            else
                access.groups.emplace_back(*static_cast<gid_t *>(qualifier), perms);
            acl_free(qualifier);
            break;
        }
        default:
            break;
        }
    }
    access.groupPerms &= mask;
    for (auto &entry : access.users)
        entry.second &= mask;
    for (auto &entry : access.groups)
        entry.second &= mask;
    return access;
}

bool giveAccess(int fd, const Access &access)
{
    if (!access.extended()) {
        if (::fchmod(fd,
                     static_cast<mode_t>(access.ownerPerms << 6 | access.groupPerms << 3
                                         | access.otherPerms))
            != 0)
            return false;
        // Whatever ACL the folder's default gave it goes: the mode is all.
        return ::fremovexattr(fd, "system.posix_acl_access") == 0 || errno == ENODATA
            || errno == ENOTSUP;
    }
    acl_t acl = acl_init(static_cast<int>(5 + access.users.size() + access.groups.size()));
    if (!acl)
        return false;
    // Adding entries and the mask may move the ACL: freed as it stands at the end.
    struct Freed
    {
        acl_t &acl;
        ~Freed()
        {
            const int error = errno;
            acl_free(acl);
            errno = error;
        }
    } freed { acl };
    bool ok = addEntry(acl, ACL_USER_OBJ, nullptr, access.ownerPerms)
        && addEntry(acl, ACL_GROUP_OBJ, nullptr, access.groupPerms)
        && addEntry(acl, ACL_OTHER, nullptr, access.otherPerms);
    for (const auto &[user, perms] : access.users)
        ok = ok && addEntry(acl, ACL_USER, &user, perms);
    for (const auto &[group, perms] : access.groups)
        ok = ok && addEntry(acl, ACL_GROUP, &group, perms);
    // The mask is the union of what the entries give, so that it narrows none of them.
    if (!ok || acl_calc_mask(&acl) != 0)
        return false;
    if (acl_valid(acl) != 0) {
        errno = EINVAL;
        return false;
    }
    return acl_set_fd(fd, acl) == 0;
}

std::optional<User> userOf(uid_t uid)
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd *found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;
    return User { found->pw_name, found->pw_gid };
}

std::vector<gid_t> groupsOf(uid_t uid)
{
    const std::optional<User> user = userOf(uid);
    if (!user)
        return {};
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(user->name.c_str(), user->group, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count) + 32);
        count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

std::vector<gid_t> ownGroups()
{
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    groups.push_back(::getegid());
    return groups;
}

} // namespace records
