// SPDX-License-Identifier: MIT
// Single-instance guard on flock(2) in the user's private runtime folder.
#include "platform/instance_lock.h"

#include "base/exclusive_flock.h"
#include "base/retry_on_eintr.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fallback folder is only trusted when it is ours and nobody else can write into it: another
// user could have created it first, to hold the lock for us or to swap the lock file.
bool isPrivateFolder(const std::string& path)
{
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string InstanceLock::lockFolder()
{
    // The user's runtime folder: private to the user, shared by all of its sessions, emptied at log-out.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return runtime;
    // Without one (a bare X session, su, cron), a folder of our own in the temporary folder. A
    // refused folder leaves no guard at all: the run goes on as a first instance, never blocked.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
    std::string folder = base + "/qzr-signal-receiver-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(folder) ? folder : std::string();
}

bool InstanceLock::acquire()
{
    if (m_answer < 0)
        m_answer = tryAcquire() ? 1 : 0;
    return m_answer == 1;
}

bool InstanceLock::tryAcquire()
{
    const std::string folder = lockFolder();
    if (folder.empty())
        return true;
    const std::string path = folder + "/" + kName;
    UniqueFd owned(retryOnEintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); }));
    if (!owned.valid())
        return true;
    const FlockResult lock = tryExclusiveFlock(owned.get());
    if (lock == FlockResult::Taken)
        m_fd = std::move(owned); // held for the whole run
    return lock != FlockResult::HeldElsewhere;
}
