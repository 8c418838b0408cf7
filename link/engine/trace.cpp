/*
 * Writes trace lines to a file chosen by path, or to standard error while none is open. open drops
 * the previous file first and stores the new one only after all its checks, so when it throws
 * LinkFailure later lines go to standard error. A failed write is never reported to the caller.
 */
#include "trace.h"

#include "linkfailure.h"
#include "text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Trace::~Trace()
{
    close();
}

// May be called repeatedly. Clearing mWarned gives the next file a warning of its own.
void Trace::close()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
    mPath.clear();
    mWarned = false;
}

void Trace::open(const std::string &path)
{
    close();
    if (path.empty())
        return;
    const std::string shown = "trace file " + Text::shown(path);
    // O_APPEND keeps what the file already holds. O_NONBLOCK is for the open alone, which could
    // otherwise wait on a pipe; it is cleared once the file type is known.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, so its owner can be checked before a
    // second open follows it. Links owned by this user or root are followed.
    int fd = ::open(path.c_str(), kFlags | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == ELOOP) {
        // A link someone else planted at a shared path must not redirect the trace.
        struct stat link = {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            link.st_uid != ::geteuid() && link.st_uid != 0)
            throw LinkFailure{ELOOP, shown + " is a symbolic link that belongs to another user"};
        fd = ::open(path.c_str(), kFlags, 0600);
    }
    if (fd < 0) {
        const int error = errno;
        struct stat named = {};
        // Opening a pipe with no reader for writing without waiting fails with ENXIO.
        if (error == ENXIO && ::stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode))
            throw LinkFailure{EINVAL, shown + " is a pipe (trace = true writes to standard error)"};
        throw LinkFailure{error, shown + ": " + Text::systemError(error)};
    }
    struct stat opened = {};
    // Catches what opens without error but is no place for a trace, such as a pipe that has a
    // reader.
    if (::fstat(fd, &opened) < 0 || !(S_ISREG(opened.st_mode) || S_ISCHR(opened.st_mode))) {
        ::close(fd);
        throw LinkFailure{EINVAL, shown + " is not a regular file or a character device (trace = "
                                          "true writes to standard error)"};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    mFd = fd;
    mPath = path;
}

// Continues after a partial write. On an error the rest of this line is dropped, but the next call
// tries again.
void Trace::write(const std::string &line)
{
    const int fd = mFd >= 0 ? mFd : STDERR_FILENO;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as EIO, or the loop might never end.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            // One warning per opened file; a failure on standard error itself has nowhere to be
            // reported.
            if (!mWarned && mFd >= 0) {
                std::fprintf(stderr,
                             "zarvo-link: trace file %s: %s (the trace goes on where it can)\n",
                             Text::shown(mPath).c_str(), Text::systemError(error).c_str());
            }
            mWarned = true;
            return;
        }
        done += size_t(n);
    }
}
