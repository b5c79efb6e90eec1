// Nobody gains or loses a right through a save: real users and groups, made by the test and
// removed after it, random modes, ACLs, masks, set-group-ID folders and folder defaults (a fixed
// seed), each saver registering through the click, and each user's access found by really
// opening the record file as that user, before and after.
#include "click/click.h"
#include "file_fixture.h"

#ifdef __linux__

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Account
{
    const char *name;
    uid_t uid;
    const char *group; // primary
    const char *also; // a second group, or nullptr
};

constexpr const char *kGroups[][2] = {
    { "vmt_team", "54100" }, { "vmt_misc", "54101" }, { "vmt_cg", "54102" }, { "vmt_none", "54103" }
};
// The order matters: before, after and writers in the test, and rights(), use indexes into this
// array. vmt_cgmate shares the group of vmt_colleague but is never named in an ACL, so a right
// spilled from that user to the group would show up there.
constexpr Account kAccounts[] = {
    { "vmt_owner", 54110, "vmt_team", nullptr },
    { "vmt_member", 54111, "vmt_team", nullptr },
    { "vmt_colleague", 54112, "vmt_cg", nullptr },
    { "vmt_mate", 54113, "vmt_cg", "vmt_team" }, // the colleague's group and the file's
    { "vmt_misc", 54114, "vmt_misc", nullptr },
    { "vmt_stranger", 54115, "vmt_none", nullptr },
    { "vmt_cgmate", 54116, "vmt_cg", nullptr },
};

// The redirect covers just the last command of a list, so a caller joining two commands wraps them
// in braces.
int run(const std::string &command)
{
    return std::system((command + " > /dev/null 2>&1").c_str());
}

class AccessPropertyTest : public FileFixture
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make users; skipped as uid " << geteuid();
        if (run("{ command -v useradd && command -v groupadd; }") != 0)
            GTEST_SKIP() << "no useradd or groupadd here";
        removeAccounts();
        for (const auto &[name, gid] : kGroups)
            ASSERT_EQ(run(std::string("groupadd -g ") + gid + " " + name), 0) << name;
        for (const Account &account : kAccounts) {
            std::string command = "useradd -M -N -s /usr/sbin/nologin -u "
                + std::to_string(account.uid) + " -g " + account.group;
            if (account.also)
                command += std::string(" -G ") + account.also;
            ASSERT_EQ(run(command + " " + account.name), 0) << account.name;
        }
        made = true;
    }
    void TearDown() override
    {
        if (made)
            removeAccounts();
    }
    static void removeAccounts()
    {
        // Users go before groups, since groupdel will not remove a user's primary group. Failures
        // are ignored: on the call from SetUp there may be nothing to remove.
        for (const Account &account : kAccounts)
            run(std::string("userdel ") + account.name);
        for (const auto &[name, gid] : kGroups)
            run(std::string("groupdel ") + name);
    }

    // googletest runs TearDown even after SetUp skips, so this flag stops it deleting accounts
    // that were never made.
    bool made = false;
};

// A missing group gives -1, which setgid refuses, so become() then returns false.
gid_t gidOf(const char *group)
{
    const struct group *entry = getgrnam(group);
    return entry ? entry->gr_gid : static_cast<gid_t>(-1);
}

// In a child: become the account, with its groups as the system has them.
bool become(const Account &account)
{
    const gid_t primary = gidOf(account.group);
    // setuid comes last: once root is given up, the process may no longer change its groups.
    // initgroups loads the second group too, which is how vmt_mate gets into vmt_team.
    return initgroups(account.name, primary) == 0 && setgid(primary) == 0
        && setuid(account.uid) == 0;
}

// 1 read, 2 write: what the account gets by really opening each file (-1 where the child could
// not become the account).
std::vector<int> opens(const Account &account, const std::vector<fs::path> &files)
{
    // The work is done in a child because a process that has given up root this way cannot take it
    // back. The child sends one byte per file through the pipe.
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::vector<char> got(files.size(), -1);
        if (become(account)) {
            for (std::size_t i = 0; i < files.size(); ++i) {
                got[i] = 0;
                // Two separate opens tell the rights apart, where O_RDWR would fail if either were
                // missing: a file open to both gives 1 | 2 = 3, a read-only one 1, a missing one
                // 0.
                for (const auto &[flags, bit] :
                     { std::pair { O_RDONLY, 1 }, std::pair { O_WRONLY, 2 } }) {
                    const int fd = ::open(files[i].c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
                    if (fd >= 0) {
                        got[i] = static_cast<char>(got[i] | bit);
                        ::close(fd);
                    }
                }
            }
        }
        _exit(::write(channel[1], got.data(), got.size()) == static_cast<ssize_t>(got.size()) ? 0
                                                                                              : 1);
    }
    ::close(channel[1]);
    std::vector<char> got(files.size(), -1);
    // The parent has closed its own write end, so a child that dies without writing gives end of
    // file here instead of a hang. A short read turns every result into -1.
    const ssize_t n = ::read(channel[0], got.data(), got.size());
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<int> result;
    for (std::size_t i = 0; i < files.size(); ++i)
        result.push_back(n == static_cast<ssize_t>(files.size()) ? got[i] : -1);
    return result;
}

// Joins the results into one string such as "owner=3 member=1 ", dropping the four characters of
// "vmt_", so a failed comparison shows all accounts together.
std::string rights(const std::vector<int> &each)
{
    std::string text;
    for (std::size_t i = 0; i < each.size(); ++i)
        text += std::string(kAccounts[i].name + 4) + "=" + std::to_string(each[i]) + " ";
    return text;
}

TEST_F(AccessPropertyTest, NobodyGainsOrLosesARightThroughASave)
{
    std::mt19937 random(20261216);
    // Repeating a value weights the draw: { 4, 6, 6 } gives 6 two times in three. Adding or
    // removing a call shifts the configurations that follow, as all draws share one generator.
    const auto pick = [&](std::initializer_list<unsigned> from) {
        return *(from.begin()
                 + std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random));
    };
    const auto text = [](unsigned perms) {
        return std::string(perms & 4 ? "r" : "-") + (perms & 2 ? "w" : "-") + "-";
    };
    int saved = 0, refused = 0, configurations = 0;
    for (int round = 0; round < 60; ++round) {
        // The folder: anyone writes, with or without the set-group-ID bit and a default ACL.
        fs::remove_all(dir);
        fs::create_directory(dir);
        const bool setgidFolder = pick({ 0, 1, 1 }) == 0;
        ASSERT_EQ(chmod(dir.c_str(), setgidFolder ? 02777 : 0777), 0);
        // New files here then start in vmt_misc, not in the record file's group vmt_team.
        if (setgidFolder) {
            ASSERT_EQ(chown(dir.c_str(), 0, gidOf("vmt_misc")), 0);
        }
        const bool folderDefault = pick({ 0, 0, 0, 1 }) == 1;
        if (folderDefault) {
            // New files here inherit an entry for vmt_stranger, whom the record file's own ACL
            // never names.
            const acl_t defaults = acl_from_text("u::rwx,u:vmt_stranger:rw-,g::r-x,m::rwx,o::r-x");
            ASSERT_EQ(acl_set_file(dir.c_str(), ACL_TYPE_DEFAULT, defaults), 0);
            acl_free(defaults);
        }

        // The record file: the owner's, in the team, with a mode and perhaps an ACL.
        const fs::path record = write("dat.tsx", "Old Ivan Sergeevich 16:26:01 5\r\n");
        ASSERT_EQ(chown(record.c_str(), 54110, gidOf("vmt_team")), 0);
        const unsigned owner = pick({ 4, 6, 6 }), group = pick({ 0, 4, 6 }),
                       other = pick({ 0, 4, 6 });
        std::string acl = "u::" + text(owner) + ",g::" + text(group) + ",o::" + text(other);
        const bool extended = pick({ 0, 1 }) == 1;
        if (extended) {
            // Collects the union of the group-class entries, the usual mask: group 4 with a
            // colleague entry of 6 gives 4 | 6 = 6, "rw-".
            unsigned masked = group;
            if (pick({ 0, 1 })) {
                const unsigned perms = pick({ 0, 4, 6 });
                acl += ",u:vmt_colleague:" + text(perms);
                masked |= perms;
            }
            if (pick({ 0, 1 })) {
                const unsigned perms = pick({ 0, 4, 6 });
                acl += ",g:vmt_misc:" + text(perms);
                masked |= perms;
            }
            // A named entry for the owning group itself: a member of vmt_team then matches two
            // entries, and either may grant the right.
            if (pick({ 0, 0, 1 })) {
                const unsigned perms = pick({ 0, 4, 6 });
                acl += ",g:vmt_team:" + text(perms);
                masked |= perms;
            }
            // Half the time the mask is drawn freely and may cut the entries down: mask 4 leaves a
            // colleague entry of rw- with reading alone. Owner and other entries are not masked.
            acl += ",m::" + text(pick({ 0, 1 }) ? masked : pick({ 0, 4, 6 }));
        }
        const acl_t access = acl_from_text(acl.c_str());
        ASSERT_NE(access, nullptr) << acl;
        if (acl_set_file(record.c_str(), ACL_TYPE_ACCESS, access) != 0)
            GTEST_SKIP() << "no POSIX ACLs on this file system: " << std::strerror(errno);
        acl_free(access);
        const std::string bytes = read("dat.tsx");

        std::vector<int> before;
        for (const Account &account : kAccounts)
            before.push_back(opens(account, { record }).front());
        // A saver who may write it: root or one of the accounts.
        std::vector<int> writers { -1 };
        // The -1 stands for root, so the list is never empty. With before starting 3, 1 the owner
        // joins as 0 and the member does not.
        for (std::size_t i = 0; i < std::size(kAccounts); ++i)
            if (before[i] & 2)
                writers.push_back(static_cast<int>(i));
        const int saver =
            writers[std::uniform_int_distribution<std::size_t>(0, writers.size() - 1)(random)];
        const std::string configuration = acl + (setgidFolder ? ", set-group-ID folder" : "")
            + (folderDefault ? ", folder default ACL" : "") + ", saved by "
            + (saver < 0 ? "root" : kAccounts[saver].name);
        SCOPED_TRACE(configuration);
        ++configurations;

        const ChildEnd end = runChild([&] {
            if (saver >= 0 && !become(kAccounts[saver]))
                return 100;
            click::Settings settings;
            settings.recordFile = record;
            settings.draw = [] { return 7; };
            const click::Outcome outcome = click::TestButton(settings).press(
                { u"New", u"Ivan", u"Sergeevich", click::kPickerStartDate,
                  records::TestChoice::Genius });
            // 0 is a saved record, 1 a refusal to create a file, 2 another refusal; 2 and the 100
            // above stop the test at the assertion below.
            if (outcome.kind == click::Outcome::Kind::Verdict)
                return 0;
            std::fprintf(stderr, "refused: %s\n", outcome.message.c_str());
            return outcome.message.starts_with("Cannot create file") ? 1 : 2;
        });
        ASSERT_TRUE(end.code == 0 || end.code == 1) << end.code;
        if (end.code == 0) {
            ++saved;
            EXPECT_EQ(read("dat.tsx"), bytes + "New Ivan Sergeevich 16:26:01 7\r\n");
        } else {
            ++refused;
            EXPECT_EQ(read("dat.tsx"), bytes);
        }
        // Each account's access to the record file, as before, and the lock file opens for
        // writing to exactly the writers.
        std::vector<int> after;
        for (std::size_t i = 0; i < std::size(kAccounts); ++i) {
            const std::vector<int> now = opens(kAccounts[i], { record, path("dat.tsx.lock") });
            after.push_back(now.front());
            // Without a lock file opens() reports 0 for it, which would look like a right lost by
            // the writers.
            if (fs::exists(path("dat.tsx.lock"))) {
                EXPECT_EQ((now.back() & 2) != 0, (before[i] & 2) != 0)
                    << kAccounts[i].name << " and the lock file";
            }
        }
        EXPECT_EQ(rights(after), rights(before));
        // Stops at the first bad configuration, so the summary line is printed only when no check
        // failed.
        if (HasFailure())
            return;
    }
    std::printf("[ figures  ] %d configurations: %d saved, %d refused, none changed a right\n",
                configurations, saved, refused);
}

} // namespace

#endif
