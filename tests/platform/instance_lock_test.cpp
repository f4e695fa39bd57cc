// SPDX-License-Identifier: MIT
// The single-instance guard: one holder per runtime folder, and a fallback folder nobody else controls.
#include "platform/instance_lock.h"
#include "tests/support/env_override.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Points the environment at temporary folders and lets several lock objects in one process compete
// for the same lock. The first fixture sets XDG_RUNTIME_DIR, while the second unsets it and sets
// TMPDIR, so lockFolder() has to create or judge the fallback folder. A third builds on the second
// and plants something unsuitable at that path first. Throughout, acquire() is expected to be
// false just where another object already holds the lock in the same folder; a lock that cannot be
// kept still gives true.
class InstanceLockTest : public testing::Test
{
protected:
    TempFolder m_temp;
    // Must stay below m_temp: members are initialised in declaration order, and this one reads
    // m_temp.path().
    EnvOverride m_env{"XDG_RUNTIME_DIR", m_temp.path()};
};

TEST_F(InstanceLockTest, OnlyOneHolderUntilItGoes)
{
    // On the heap so that reset() can end the holder in mid-test, which has to free the lock for
    // the third object.
    auto first = std::make_unique<InstanceLock>();
    ASSERT_TRUE(first->acquire());
    EXPECT_TRUE(m_temp.exists(" ApplicationTestMap"));
    InstanceLock second;
    EXPECT_FALSE(second.acquire());
    first.reset();
    InstanceLock third;
    EXPECT_TRUE(third.acquire());
}

TEST_F(InstanceLockTest, EachSessionFolderHasItsOwnInstance)
{
    InstanceLock mine;
    ASSERT_TRUE(mine.acquire());
    TempFolder otherSession;
    EnvOverride other("XDG_RUNTIME_DIR", otherSession.path());
    InstanceLock theirs;
    EXPECT_TRUE(theirs.acquire());
}

TEST_F(InstanceLockTest, ALockFileThatCannotBeOpenedCountsAsFirstInstance)
{
    // A folder sits where the lock file belongs, so opening that path as a file fails and neither
    // object can exclude the other.
    m_temp.makeFolder(" ApplicationTestMap");
    InstanceLock first;
    InstanceLock second;
    EXPECT_TRUE(first.acquire());
    EXPECT_TRUE(second.acquire());
}

TEST_F(InstanceLockTest, AMissingRuntimeFolderCountsAsFirstInstance)
{
    EnvOverride gone("XDG_RUNTIME_DIR", m_temp.file("no-such-folder"));
    InstanceLock first;
    EXPECT_TRUE(first.acquire());
}

// Without XDG_RUNTIME_DIR the lock lives in <TMPDIR>/qzr-signal-receiver-<uid>.
class FallbackFolder : public testing::Test
{
protected:
    // Runs after both members below are initialised, so m_temp.path() is ready and one EnvOverride
    // handles both variables.
    FallbackFolder() { m_env.set("TMPDIR", m_temp.path()); }
    std::string folder() const { return m_temp.file("qzr-signal-receiver-" + std::to_string(::getuid())); }

    TempFolder m_temp;
    EnvOverride m_env{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST_F(FallbackFolder, IsCreatedPrivateAndGuardsLikeTheRuntimeFolder)
{
    ASSERT_EQ(InstanceLock::lockFolder(), folder());
    // The word struct is needed because stat also names the function called below.
    struct stat st
    {
    };
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be 0700 and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    InstanceLock first;
    InstanceLock second;
    EXPECT_TRUE(first.acquire());
    EXPECT_FALSE(second.acquire());
}

TEST_F(FallbackFolder, IsUsedWhenTheRuntimeFolderIsEmptyOrRelative)
{
    for (const char* value : {"", "run/user/1000"}) {
        EnvOverride runtime("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(InstanceLock::lockFolder(), folder()) << "XDG_RUNTIME_DIR=\"" << value << '"';
    }
}

TEST_F(FallbackFolder, AnExistingFolderOnlyWeCanWriteIsKept)
{
    // Others may read and enter a 0755 folder but not write to it, so the mode need not be exactly
    // 0700.
    m_temp.makeFolder("qzr-signal-receiver-" + std::to_string(::getuid()), 0755);
    EXPECT_EQ(InstanceLock::lockFolder(), folder());
}

struct RefusedRow
{
    const char* name;
    std::function<void(const TempFolder&, const std::string& name)> prepare;
    bool needsRoot = false;
};

class RefusedFallback : public FallbackFolder, public testing::WithParamInterface<RefusedRow>
{
};

// Someone else could have prepared the folder: it is not used, and the run is never blocked.
TEST_P(RefusedFallback, LeavesTheRunUnguardedRatherThanTrustIt)
{
    if (GetParam().needsRoot && ::getuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    const std::string name = "qzr-signal-receiver-" + std::to_string(::getuid());
    // Has to come before the first lockFolder() call, which would otherwise create a good folder
    // at this path.
    GetParam().prepare(m_temp, name);
    EXPECT_EQ(InstanceLock::lockFolder(), "");
    InstanceLock first;
    InstanceLock second;
    EXPECT_TRUE(first.acquire());
    EXPECT_TRUE(second.acquire());
    EXPECT_FALSE(m_temp.exists(name + "/ ApplicationTestMap"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedFallback,
    testing::Values(RefusedRow{"writable_by_group",
                               [](const TempFolder& t, const std::string& n) { t.makeFolder(n, 0770); }},
                    RefusedRow{"writable_by_others",
                               [](const TempFolder& t, const std::string& n) { t.makeFolder(n, 0777); }},
                    RefusedRow{"a_symlink_to_a_private_folder",
                               [](const TempFolder& t, const std::string& n) {
                                   // The target would pass by itself; a check that followed the
                                   // link would see the target's owner and mode, not the link.
                                   const std::string target = t.makeFolder("elsewhere");
                                   ASSERT_EQ(::symlink(target.c_str(), t.file(n).c_str()), 0);
                               }},
                    RefusedRow{"a_plain_file",
                               [](const TempFolder& t, const std::string& n) { t.write(n, ""); }},
                    RefusedRow{"owned_by_another_user",
                               [](const TempFolder& t, const std::string& n) {
                                   // The mode is private, so the owner is the one reason left to
                                   // refuse it.
                                   const std::string folder = t.makeFolder(n, 0700);
                                   ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                               },
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
