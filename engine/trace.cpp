#include "trace.h"

#include "linkfailure.h"
#include "text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string Trace::localTime(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    const time_t seconds = time_t(duration_cast<std::chrono::seconds>(since).count());
    const int ms = int(duration_cast<milliseconds>(since).count() % 1000);
    tm local = {};
    ::localtime_r(&seconds, &local);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &local);
    // ISO 8601 writes the offset with a colon: +01:00.
    std::snprintf(text + n, sizeof text - n, ".%03d%.3s:%.2s", ms < 0 ? 0 : ms, zone, zone + 3);
    return text;
}

Trace::~Trace()
{
    close();
}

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
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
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
    if (::fstat(fd, &opened) < 0 || !(S_ISREG(opened.st_mode) || S_ISCHR(opened.st_mode))) {
        ::close(fd);
        throw LinkFailure{EINVAL, shown + " is not a regular file or a character device (trace = "
                                          "true writes to standard error)"};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    mFd = fd;
    mPath = path;
    // Several programs may share one file: each session says whose lines follow.
    write(localTime(std::chrono::system_clock::now()) + " zarvo-link: session of " +
          program_invocation_short_name + ", process " + std::to_string(::getpid()) + '\n');
}

void Trace::write(const std::string &line)
{
    const int fd = mFd >= 0 ? mFd : STDERR_FILENO;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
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
