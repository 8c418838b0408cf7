#ifndef ZARVO_TRACE_H
#define ZARVO_TRACE_H

#include <chrono>
#include <string>

// Where the link's trace lines go: standard error, or a file the settings name,
// appended to so that the window and zarvo-ctl can share one.
class Trace
{
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    // Standard error for an empty path. A file is opened without waiting (a pipe
    // with no reader must not hang the link) and must be a regular file or a
    // character device; a symbolic link is followed only when it is the user's own.
    // Throws LinkFailure naming the file.
    void open(const std::string &path);
    void close();

    // A line that cannot be written is told once on standard error; the call it
    // traces goes on regardless.
    void write(const std::string &line);

    // The local time as ISO 8601 with milliseconds and the offset: what starts a line.
    static std::string localTime(std::chrono::system_clock::time_point when);

private:
    int mFd = -1;
    std::string mPath;
    bool mWarned = false;
};

#endif
