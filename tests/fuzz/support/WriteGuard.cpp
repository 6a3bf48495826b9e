/*
 * Puts a filter in front of C library calls that change the file system. An interposed call hands
 * its path to `permit`, which makes it absolute, resolves its links and compares the result with
 * the `allowed` folders. The call then goes on to the next definition, found by `real`, or fails
 * with EACCES and leaves an entry in `refused`. The expected order is `allow`, `arm`, the code
 * under watch, `disarm`. The two lists are shared between threads under `lock`, while `armed` is
 * atomic and `inGuard` belongs to one thread.
 */
#include "support/WriteGuard.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

namespace
{
// Atomic, so that `permit` can let unarmed calls through without taking the mutex.
std::atomic<bool> armed { false };
std::mutex lock;
// `allowed` has to hold resolved paths, because `isAllowed` compares plain text with the output of
// `resolve`.
std::vector<std::string> allowed, refused;

// The guard's own file system calls must not be judged by the guard.
thread_local bool inGuard = false;

// Expects a folder whose links are already resolved. Only then may ".." simply cut the last part:
// "/a/b" gives "/a", and "/a" gives "/", which is its own parent.
std::string joinPath (const std::string& folder, const std::string& name)
{
    if (name == ".")
        return folder;
    if (name == "..")
    {
        auto slash = folder.find_last_of ('/');
        return slash == 0 || slash == std::string::npos ? std::string ("/") : folder.substr (0, slash);
    }
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Reads a path the way the *at calls do: an absolute one ignores `dirfd`, AT_FDCWD means the
// working directory, and another descriptor is turned into its folder through /proc/self/fd. Links
// and ".." are left in for `resolve`.
std::string absolute (int dirfd, const char* path)
{
    if (path[0] == '/')
        return path;
    char base[PATH_MAX] = {};
    if (dirfd == AT_FDCWD)
    {
        if (getcwd (base, sizeof (base)) == nullptr)
            return path;
    }
    else
    {
        auto link = "/proc/self/fd/" + std::to_string (dirfd);
        auto n = readlink (link.c_str(), base, sizeof (base) - 1);
        if (n <= 0)
            return path;
        // readlink does not terminate what it writes; the size passed above keeps one byte free
        // for this zero.
        base[n] = 0;
    }
    return std::string (base) + "/" + path;
}

/** The kernel's own resolution of an existing folder, read back from the open
    descriptor: one lookup, where realpath makes one per part (a name of thousands of
    parts then took minutes). */
bool canonicalFolder (const std::string& folder, std::string& result)
{
    // Looked up directly, so that this open does not pass through the interposed one. O_PATH opens
    // the folder without needing read permission on it, and O_DIRECTORY makes the call fail for
    // anything that is not a folder.
    static auto openFn = reinterpret_cast<int (*) (const char*, int, ...)> (dlsym (RTLD_NEXT, "open"));
    const int fd = openFn (folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[PATH_MAX + 1] = {};
    const auto link = "/proc/self/fd/" + std::to_string (fd);
    const auto n = readlink (link.c_str(), buffer, PATH_MAX);
    close (fd);
    if (n <= 0)
        return false;
    result.assign (buffer, (size_t) n);
    return true;
}

// Finds the entry a call would really touch, even when that entry does not exist yet. The folder
// part is resolved first and the last name is put back on; with `followLast` a link in that last
// place is followed too. `depth` bounds both kinds of recursion, so links that point at each other
// cannot keep it going forever.
std::string resolve (const std::string& path, bool followLast, int depth = 0)
{
    auto trimmed = path;
    // "/a/b/" must be split into "/a" and "b", not "/a/b" and an empty name; the size test keeps
    // "/" itself.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    auto slash = trimmed.find_last_of ('/');
    auto folder = slash == 0 ? std::string ("/") : trimmed.substr (0, slash);
    auto name = trimmed.substr (slash + 1);

    std::string result;
    std::string real;
    // The kernel can only resolve a folder that exists. For a missing one the parent is resolved
    // in turn, so with "/x" present and "/x/new" absent, "/x/new/f" is built up from "/x", then
    // "new", then "f".
    if (canonicalFolder (folder, real))
        result = joinPath (real, name);
    else
        result = depth < 40 ? joinPath (resolve (folder, true, depth + 1), name) : trimmed;

    struct stat info
    {
    };
    // lstat looks at the link itself, where stat would already report what it points to.
    if (followLast && depth < 40 && lstat (result.c_str(), &info) == 0 && S_ISLNK (info.st_mode))
    {
        char target[PATH_MAX] = {};
        auto n = readlink (result.c_str(), target, sizeof (target) - 1);
        if (n > 0)
        {
            target[n] = 0;
            // A relative target counts from the folder holding the link: "/box/l" pointing to
            // "../out" becomes "/box/../out", which the next round resolves to "/out".
            auto next = target[0] == '/' ? std::string (target) : joinPath (result.substr (0, result.find_last_of ('/')), target);
            return resolve (next, true, depth + 1);
        }
    }
    return result;
}

// The caller holds `lock`. The added slash keeps siblings apart: with "/tmp/a" allowed, "/tmp/a/x"
// passes but "/tmp/ab" does not. With an empty list nothing passes.
bool isAllowed (const std::string& path)
{
    for (auto& root : allowed)
        if (path == root || path.compare (0, root.size() + 1, root + "/") == 0)
            return true;
    return false;
}

/** True when the call may go on. */
bool permit (const char* call, int dirfd, const char* path, bool followLast)
{
    // A null path is left for the real call to deal with.
    if (! armed.load() || inGuard || path == nullptr)
        return true;
    inGuard = true;
    // Resolving happens before the mutex is taken, so other threads do not wait for these lookups.
    auto target = resolve (absolute (dirfd, path), followLast);
    bool ok;
    {
        std::lock_guard<std::mutex> g (lock);
        ok = isAllowed (target);
        if (! ok)
            refused.push_back (std::string (call) + " " + target);
    }
    inGuard = false;
    // Set last, so that the guard's own lookups cannot overwrite the reason the caller will see.
    if (! ok)
        errno = EACCES;
    return ok;
}

// RTLD_NEXT skips the definition in this executable and finds the one behind it; an ordinary
// lookup could return the interposed function and recurse. Callers keep the pointer in a static,
// so the search is made once per function.
template <typename Fn>
Fn real (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

// O_RDONLY has no bit of its own, so a plain read is recognised by the absence of these flags.
// O_CREAT and O_TRUNC count even without a write mode, since they can change the file system by
// themselves.
bool writes (int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// "r" and "rb" only read; "r+" is caught by its plus sign.
bool writesMode (const char* mode)
{
    return mode != nullptr && std::strpbrk (mode, "wa+") != nullptr;
}

/** libFuzzer writes its crash and time-out inputs from inside the input that
    caused them, while the guard is armed: where they go is always allowed. */
std::vector<std::string> artifactFolders()
{
    // The kernel lists the arguments in this file with a zero byte after each, so the zero is what
    // triggers the test of a complete argument.
    std::vector<std::string> folders;
    FILE* f = std::fopen ("/proc/self/cmdline", "r");
    if (f == nullptr)
        return folders;
    std::string arg;
    for (int c; (c = std::fgetc (f)) != EOF;)
    {
        if (c != 0)
        {
            arg += (char) c;
            continue;
        }
        for (const std::string flag : { "-artifact_prefix=", "-exact_artifact_path=" })
            if (arg.compare (0, flag.size(), flag) == 0)
            {
                auto path = arg.substr (flag.size());
                auto slash = path.find_last_of ('/');
                // "-artifact_prefix=out/crash-" gives "out", since the text after the last slash
                // is only the start of a file name. Without a slash the files go to the working
                // directory.
                folders.push_back (slash == std::string::npos ? std::string (".") : path.substr (0, slash));
            }
        arg.clear();
    }
    std::fclose (f);
    return folders;
}
} // namespace

namespace writeguard
{
// Replaces the previous list instead of adding to it; the artifact folders are put in again each
// time.
void allow (const std::vector<std::string>& folders)
{
    std::lock_guard<std::mutex> g (lock);
    allowed.clear();
    for (auto& f : artifactFolders())
    {
        std::string real;
        allowed.push_back (canonicalFolder (f, real) ? real : f);
    }
    for (auto& f : folders)
    {
        char real[PATH_MAX] = {};
        // realpath needs the folder to exist. One that is still to be made is entered through its
        // resolved parent, so it matches once it is there.
        allowed.push_back (realpath (f.c_str(), real) != nullptr ? std::string (real) : writeguard::canonicalParent (f));
    }
}

void arm()
{
    {
        // Emptied before the flag goes up, so a refusal recorded after arming is not wiped.
        std::lock_guard<std::mutex> g (lock);
        refused.clear();
    }
    armed = true;
}

std::vector<std::string> disarm()
{
    // The flag goes down before the list is taken, so that calls starting from here on are no
    // longer judged.
    armed = false;
    std::lock_guard<std::mutex> g (lock);
    return std::move (refused);
}

std::string canonicalParent (const std::string& path)
{
    inGuard = true;
    // Passing false keeps a link in the last place as itself instead of replacing it with its
    // target.
    auto result = resolve (absolute (AT_FDCWD, path.c_str()), false);
    inGuard = false;
    return result;
}
} // namespace writeguard

// The interposed calls. Defined in the executable, they come before the C
// library's (and the sanitizers') versions for every caller in the process.
#define RUZAVIZ_MODE_ARG(flags)             \
    mode_t mode = 0;                        \
    if ((flags) & (O_CREAT | O_TMPFILE))    \
    {                                       \
        va_list args;                       \
        va_start (args, flags);             \
        mode = (mode_t) va_arg (args, int); \
        va_end (args);                      \
    }

// C linkage gives these functions the plain symbol names that callers of the C library look for.
extern "C"
{
    int open (const char* path, int flags, ...)
    {
        // The third argument exists only when the flags call for it, so it is read under that
        // condition and is 0 otherwise. O_NOFOLLOW makes the kernel refuse a link in the last
        // place, so the guard then judges the link's own name.
        RUZAVIZ_MODE_ARG (flags)
        if (writes (flags) && ! permit ("open", AT_FDCWD, path, (flags & O_NOFOLLOW) == 0))
            return -1;
        static auto fn = real<int (*) (const char*, int, ...)> ("open");
        return fn (path, flags, mode);
    }

    int open64 (const char* path, int flags, ...)
    {
        RUZAVIZ_MODE_ARG (flags)
        if (writes (flags) && ! permit ("open64", AT_FDCWD, path, (flags & O_NOFOLLOW) == 0))
            return -1;
        static auto fn = real<int (*) (const char*, int, ...)> ("open64");
        return fn (path, flags, mode);
    }

    int openat (int dirfd, const char* path, int flags, ...)
    {
        RUZAVIZ_MODE_ARG (flags)
        if (writes (flags) && ! permit ("openat", dirfd, path, (flags & O_NOFOLLOW) == 0))
            return -1;
        static auto fn = real<int (*) (int, const char*, int, ...)> ("openat");
        return fn (dirfd, path, flags, mode);
    }

    int openat64 (int dirfd, const char* path, int flags, ...)
    {
        RUZAVIZ_MODE_ARG (flags)
        if (writes (flags) && ! permit ("openat64", dirfd, path, (flags & O_NOFOLLOW) == 0))
            return -1;
        static auto fn = real<int (*) (int, const char*, int, ...)> ("openat64");
        return fn (dirfd, path, flags, mode);
    }

    int creat (const char* path, mode_t mode)
    {
        // creat has no read-only form, so it is judged without a flag test.
        if (! permit ("creat", AT_FDCWD, path, true))
            return -1;
        static auto fn = real<int (*) (const char*, mode_t)> ("creat");
        return fn (path, mode);
    }

    FILE* fopen (const char* path, const char* mode)
    {
        // Reading passes unjudged, which also lets `artifactFolders` open its /proc file.
        if (writesMode (mode) && ! permit ("fopen", AT_FDCWD, path, true))
            return nullptr;
        static auto fn = real<FILE* (*) (const char*, const char*)> ("fopen");
        return fn (path, mode);
    }

    FILE* fopen64 (const char* path, const char* mode)
    {
        if (writesMode (mode) && ! permit ("fopen64", AT_FDCWD, path, true))
            return nullptr;
        static auto fn = real<FILE* (*) (const char*, const char*)> ("fopen64");
        return fn (path, mode);
    }

    // noexcept here and below repeats glibc's own declarations, which a redefinition has to agree
    // with. mkdir does not follow a link in the last place, hence the false.
    int mkdir (const char* path, mode_t mode) noexcept
    {
        if (! permit ("mkdir", AT_FDCWD, path, false))
            return -1;
        static auto fn = real<int (*) (const char*, mode_t)> ("mkdir");
        return fn (path, mode);
    }

    int mkdirat (int dirfd, const char* path, mode_t mode) noexcept
    {
        if (! permit ("mkdirat", dirfd, path, false))
            return -1;
        static auto fn = real<int (*) (int, const char*, mode_t)> ("mkdirat");
        return fn (dirfd, path, mode);
    }

    int symlink (const char* target, const char* path) noexcept
    {
        // Only the place of the new link is judged. Its target is mere text and may point outside;
        // a later write through the link is resolved and judged by itself.
        if (! permit ("symlink", AT_FDCWD, path, false))
            return -1;
        static auto fn = real<int (*) (const char*, const char*)> ("symlink");
        return fn (target, path);
    }

    int symlinkat (const char* target, int dirfd, const char* path) noexcept
    {
        if (! permit ("symlinkat", dirfd, path, false))
            return -1;
        static auto fn = real<int (*) (const char*, int, const char*)> ("symlinkat");
        return fn (target, dirfd, path);
    }

    int link (const char* from, const char* to) noexcept
    {
        // The new name is the entry being created, so `from` is not judged.
        if (! permit ("link", AT_FDCWD, to, false))
            return -1;
        static auto fn = real<int (*) (const char*, const char*)> ("link");
        return fn (from, to);
    }

    int linkat (int fromfd, const char* from, int tofd, const char* to, int flags) noexcept
    {
        if (! permit ("linkat", tofd, to, false))
            return -1;
        static auto fn = real<int (*) (int, const char*, int, const char*, int)> ("linkat");
        return fn (fromfd, from, tofd, to, flags);
    }

    int rename (const char* from, const char* to) noexcept
    {
        // Both ends are judged, because a rename removes the entry at `from` as well as creating
        // or replacing the one at `to`.
        if (! permit ("rename", AT_FDCWD, from, false) || ! permit ("rename", AT_FDCWD, to, false))
            return -1;
        static auto fn = real<int (*) (const char*, const char*)> ("rename");
        return fn (from, to);
    }

    int renameat (int fromfd, const char* from, int tofd, const char* to) noexcept
    {
        if (! permit ("renameat", fromfd, from, false) || ! permit ("renameat", tofd, to, false))
            return -1;
        static auto fn = real<int (*) (int, const char*, int, const char*)> ("renameat");
        return fn (fromfd, from, tofd, to);
    }

    int renameat2 (int fromfd, const char* from, int tofd, const char* to, unsigned int flags) noexcept
    {
        if (! permit ("renameat2", fromfd, from, false) || ! permit ("renameat2", tofd, to, false))
            return -1;
        static auto fn = real<int (*) (int, const char*, int, const char*, unsigned int)> ("renameat2");
        return fn (fromfd, from, tofd, to, flags);
    }

    int unlink (const char* path) noexcept
    {
        // Deleting a link removes the link and not its target, so an allowed link that points
        // outside may still be deleted.
        if (! permit ("unlink", AT_FDCWD, path, false))
            return -1;
        static auto fn = real<int (*) (const char*)> ("unlink");
        return fn (path);
    }

    int unlinkat (int dirfd, const char* path, int flags) noexcept
    {
        if (! permit ("unlinkat", dirfd, path, false))
            return -1;
        static auto fn = real<int (*) (int, const char*, int)> ("unlinkat");
        return fn (dirfd, path, flags);
    }

    int rmdir (const char* path) noexcept
    {
        if (! permit ("rmdir", AT_FDCWD, path, false))
            return -1;
        static auto fn = real<int (*) (const char*)> ("rmdir");
        return fn (path);
    }

    int remove (const char* path) noexcept
    {
        if (! permit ("remove", AT_FDCWD, path, false))
            return -1;
        static auto fn = real<int (*) (const char*)> ("remove");
        return fn (path);
    }

    int chmod (const char* path, mode_t mode) noexcept
    {
        // chmod acts on what a link points to, so the target is what must lie inside the allowed
        // folders.
        if (! permit ("chmod", AT_FDCWD, path, true))
            return -1;
        static auto fn = real<int (*) (const char*, mode_t)> ("chmod");
        return fn (path, mode);
    }

    int fchmodat (int dirfd, const char* path, mode_t mode, int flags) noexcept
    {
        // The flag decides whether the kernel changes the link or its target, and the guard
        // resolves to match.
        if (! permit ("fchmodat", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0))
            return -1;
        static auto fn = real<int (*) (int, const char*, mode_t, int)> ("fchmodat");
        return fn (dirfd, path, mode, flags);
    }

    int utime (const char* path, const struct utimbuf* times) noexcept
    {
        if (! permit ("utime", AT_FDCWD, path, true))
            return -1;
        static auto fn = real<int (*) (const char*, const struct utimbuf*)> ("utime");
        return fn (path, times);
    }

    int utimes (const char* path, const struct timeval times[2]) noexcept
    {
        if (! permit ("utimes", AT_FDCWD, path, true))
            return -1;
        static auto fn = real<int (*) (const char*, const struct timeval*)> ("utimes");
        return fn (path, times);
    }

    int utimensat (int dirfd, const char* path, const struct timespec times[2], int flags) noexcept
    {
        // A null path, which Linux accepts here to mean the descriptor itself, passes through
        // `permit` unjudged.
        if (! permit ("utimensat", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0))
            return -1;
        static auto fn = real<int (*) (int, const char*, const struct timespec*, int)> ("utimensat");
        return fn (dirfd, path, times, flags);
    }

    int truncate (const char* path, off_t length) noexcept
    {
        // Truncating changes the file behind a link, so links are followed.
        if (! permit ("truncate", AT_FDCWD, path, true))
            return -1;
        static auto fn = real<int (*) (const char*, off_t)> ("truncate");
        return fn (path, length);
    }

    int truncate64 (const char* path, off_t length) noexcept
    {
        if (! permit ("truncate64", AT_FDCWD, path, true))
            return -1;
        static auto fn = real<int (*) (const char*, off_t)> ("truncate64");
        return fn (path, length);
    }
}
