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

// The users the group database lists as members of these groups (their supplementary groups):
// a user in two groups is listed in at least one of them, since only one can be primary.
std::vector<uid_t> membersOf(const std::vector<gid_t> &groups)
{
    std::vector<uid_t> found;
    std::vector<char> groupBuffer(16384), userBuffer(16384);
    for (const gid_t gid : groups) {
        struct group entry
        {
        };
        struct group *got = nullptr;
        while (::getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &got) == ERANGE)
            groupBuffer.resize(groupBuffer.size() * 2);
        // The member names stay in groupBuffer while each is looked up in userBuffer.
        for (char **member = got ? got->gr_mem : nullptr; member && *member; ++member) {
            passwd user {};
            passwd *known = nullptr;
            while (::getpwnam_r(*member, &user, userBuffer.data(), userBuffer.size(), &known)
                   == ERANGE)
                userBuffer.resize(userBuffer.size() * 2);
            if (known)
                found.push_back(known->pw_uid);
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Every group either names.
std::vector<gid_t> groupsNamed(const Access &a, const Access &b)
{
    std::vector<gid_t> groups;
    for (const Access *access : { &a, &b }) {
        groups.push_back(access->group);
        for (const auto &[gid, perms] : access->groups)
            groups.push_back(gid);
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

Access Access::carriedTo(uid_t newOwner, gid_t newGroup,
                         const std::function<unsigned(unsigned)> &change) const
{
    // Built from what each class of users may effectively do, the mask already applied, so that
    // every user who is neither the new owner nor named keeps the group entries they matched:
    // the old owning group becomes a named entry, a named entry for a group merges with the
    // owning entry of that group, and the new group (the saver's, or a set-group-ID folder's)
    // gives its members what they had with no entry of their own: others' permissions.
    Access carried;
    carried.owner = newOwner;
    carried.group = newGroup;
    carried.otherPerms = change(otherPerms);
    const auto addUser = [&](uid_t uid, unsigned perms) {
        if (uid == newOwner)
            return;
        for (auto &[user, had] : carried.users) {
            if (user == uid) {
                had = perms;
                return;
            }
        }
        carried.users.emplace_back(uid, perms);
    };
    carried.ownerPerms = change(permsOf(newOwner, checkedGroupsOf(newOwner)));
    if (owner != newOwner)
        addUser(owner, change(ownerPerms));
    for (const auto &[user, perms] : users)
        addUser(user, change(perms));

    // Every group entry, each group once, with the union of what its entries gave.
    std::vector<std::pair<gid_t, unsigned>> entries { { group, groupPerms } };
    for (const auto &entry : groups) {
        const gid_t named = entry.first; // a copy: clang 14 lets no lambda capture a binding
        const auto same = std::find_if(entries.begin(), entries.end(),
                                       [named](const auto &other) { return other.first == named; });
        if (same == entries.end())
            entries.push_back(entry);
        else
            same->second |= entry.second;
    }
    carried.groupPerms = change(otherPerms);
    for (const auto &[gid, perms] : entries) {
        if (gid == newGroup)
            carried.groupPerms = change(perms);
        else
            carried.groups.emplace_back(gid, change(perms));
    }
    if (newOwner == owner && newGroup == group)
        return carried;
    // A member of the new group who also matched another group entry gets the union of both:
    // each member of the groups involved who would come out otherwise is named with what they
    // had.
    for (const uid_t uid : membersOf(groupsNamed(*this, carried))) {
        if (uid == 0 || uid == newOwner)
            continue;
        const std::vector<gid_t> memberOf = checkedGroupsOf(uid);
        const unsigned had = change(permsOf(uid, memberOf));
        if ((carried.permsOf(uid, memberOf) & 6) != (had & 6))
            addUser(uid, had);
    }
    return carried;
}

bool sameForEveryone(const Access &a, const Access &b,
                     const std::function<unsigned(unsigned)> &expected, bool groupMembers)
{
    // Each user either names (and, where asked, each member the group database lists of the
    // groups they name), and for everyone else: a user of one named group, and one of none. Root
    // may do anything either way.
    constexpr uid_t unnamed = static_cast<uid_t>(-3);
    const auto same = [&](uid_t uid, const std::vector<gid_t> &memberOf) {
        return uid == 0
            || (a.permsOf(uid, memberOf) & 6u) == (expected(b.permsOf(uid, memberOf)) & 6u);
    };
    std::vector<uid_t> users = groupMembers ? membersOf(groupsNamed(a, b)) : std::vector<uid_t> {};
    std::vector<gid_t> groups;
    for (const Access *access : { &a, &b }) {
        users.push_back(access->owner);
        groups.push_back(access->group);
        for (const auto &[uid, perms] : access->users)
            users.push_back(uid);
        for (const auto &[gid, perms] : access->groups)
            groups.push_back(gid);
    }
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    for (const uid_t uid : users)
        if (!same(uid, checkedGroupsOf(uid)))
            return false;
    for (const gid_t gid : groups)
        if (!same(unnamed, { gid }))
            return false;
    return same(unnamed, {});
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
    // The kernel reads the ACL only where the mode's group bits, the mask, are not all clear:
    // with an empty mask the mode alone decides, and named users are others again.
    if (mask == 0) {
        access.groupPerms = 0;
        access.users.clear();
        access.groups.clear();
        return access;
    }
    access.groupPerms &= mask;
    for (auto &named : access.users)
        named.second &= mask;
    for (auto &named : access.groups)
        named.second &= mask;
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
    // The mask is the union of what the entries give, so that it narrows none of them; but never
    // empty, which would switch the whole ACL off and let named entries that keep someone out
    // (a group with nothing, where others may read) fall back to others' permissions. Execute
    // instead: no entry has it, so it gives nobody anything.
    if (!ok || acl_calc_mask(&acl) != 0)
        return false;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permset = nullptr;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK && permsOfEntry(entry) == 0
            && (acl_get_permset(entry, &permset) != 0 || acl_add_perm(permset, ACL_EXECUTE) != 0
                || acl_set_permset(entry, permset) != 0))
            return false;
    }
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

std::vector<gid_t> checkedGroupsOf(uid_t uid)
{
    return uid == ::geteuid() ? ownGroups() : groupsOf(uid);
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
