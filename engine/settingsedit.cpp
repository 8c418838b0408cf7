#include "settingsedit.h"

#include "settingslexer.h"
#include "text.h"
#include "uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewFolderMode = 0700; // as the XDG folders are made

using SettingsLexer::fail;
using SettingsLexer::Line;
using Text::trimmed;

// The line of a pair with its value replaced; the text before the value and a comment
// after it stay.
std::string withValue(std::string_view text, const Line &line, const std::string &value)
{
    return std::string(text.substr(line.begin, line.valueBegin - line.begin)) +
           settingsValueText(value) +
           std::string(text.substr(line.valueEnd, line.end - line.valueEnd));
}

std::string pairLine(const std::string &key, const std::string &value, std::string_view lineEnd)
{
    return key + " = " + settingsValueText(value) + std::string(lineEnd);
}

std::string editPort(std::string_view text, std::string_view lineEnd, const PortEdit &edit)
{
    const std::vector<Line> lines = SettingsLexer::lines(text);
    const std::string section = "port" + std::to_string(edit.port);
    size_t header = lines.size();
    size_t last = lines.size();                           // the section's last pair, or its header
    std::vector<std::pair<size_t, std::string>> replaced; // line, its new content
    std::vector<const std::pair<std::string, std::string> *> missing;
    for (const auto &value : edit.values) {
        bool found = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            const Line &line = lines[i];
            if (line.kind == Line::Kind::Section) {
                if (header != lines.size() && i > header)
                    break;
                if (line.name == section && header == lines.size())
                    header = last = i;
            } else if (line.kind == Line::Kind::Pair && header != lines.size() && i > header) {
                last = std::max(last, i);
                if (line.name == value.first && !found) {
                    replaced.emplace_back(i, withValue(text, line, value.second));
                    found = true;
                }
            }
        }
        if (!found)
            missing.push_back(&value);
    }

    std::string added;
    for (const auto *value : missing)
        added += pairLine(value->first, value->second, lineEnd);
    std::string result;
    if (header == lines.size()) {
        result = std::string(text);
        if (added.empty())
            return result;
        if (!result.empty()) {
            if (!lines.back().hasEnd())
                result += lineEnd;
            // A blank line between the last section and the new one.
            if (!trimmed(text.substr(lines.back().begin, lines.back().end - lines.back().begin))
                     .empty())
                result += lineEnd;
        }
        return result + "[" + section + "]" + std::string(lineEnd) + added;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        const auto change = std::find_if(replaced.begin(), replaced.end(),
                                         [i](const auto &r) { return r.first == i; });
        if (change == replaced.end()) {
            result.append(text.substr(line.begin, line.next - line.begin));
        } else {
            result += change->second;
            result.append(text.substr(line.end, line.next - line.end));
        }
        if (i == last && !added.empty()) {
            if (!line.hasEnd())
                result += lineEnd;
            result += added;
        }
    }
    return result;
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        text.remove_prefix(size_t(n));
    }
    return true;
}

std::string folderOf(const std::string &name)
{
    const size_t slash = name.rfind('/');
    if (slash == name.npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Makes the folder and those above it that are missing.
bool makeFolders(const std::string &folder)
{
    struct stat info = {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT)
        return false;
    const std::string parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent))
        return false;
    return ::mkdir(folder.c_str(), kNewFolderMode) == 0 || errno == EEXIST;
}

// Whether the edited port reads back as the edit asked: the values applied on top of
// the result change nothing in it.
bool readsBack(const LinkSettings &result, const PortEdit &edit)
{
    LinkSettings check = result;
    for (const auto &[key, value] : edit.values) {
        if (!applySettingOverride(&check, edit.port, key, value, nullptr))
            return false;
    }
    check.origins = result.origins;
    const PortSettings &a = check.port(edit.port);
    const PortSettings &b = result.port(edit.port);
    return a.device == b.device && a.traceFile == b.traceFile &&
           describePortSettings(check, edit.port) == describePortSettings(result, edit.port);
}

// The temporary file, removed unless it was renamed into place.
struct TemporaryFile
{
    std::string name;
    int fd = -1;
    bool placed = false;
    ~TemporaryFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!name.empty() && !placed)
            ::unlink(name.c_str());
    }
};

// Gives the open file the owner and group of the file it replaces; a no-op when it
// has them already, as a file of the user's own does.
bool takeOwner(int fd, const struct stat &original)
{
    struct stat now = {};
    if (::fstat(fd, &now) < 0)
        return false;
    if (now.st_uid == original.st_uid && now.st_gid == original.st_gid)
        return true;
    return ::fchown(fd, original.st_uid, original.st_gid) == 0;
}

// "nobody:nogroup", or the numbers where the names are not known.
std::string ownerText(const struct stat &info)
{
    std::string text;
    char buffer[4096];
    struct passwd user = {};
    struct passwd *userFound = nullptr;
    if (::getpwuid_r(info.st_uid, &user, buffer, sizeof buffer, &userFound) == 0 && userFound)
        text = userFound->pw_name;
    else
        text = std::to_string(info.st_uid);
    struct group group = {};
    struct group *groupFound = nullptr;
    if (::getgrgid_r(info.st_gid, &group, buffer, sizeof buffer, &groupFound) == 0 && groupFound)
        text += ':' + std::string(groupFound->gr_name);
    else
        text += ':' + std::to_string(info.st_gid);
    return Text::shown(text);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

std::string editSettingsText(std::string_view text, const std::vector<PortEdit> &edits)
{
    std::string mark;
    if (text.starts_with(kByteOrderMark)) {
        mark = kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }
    const size_t feed = text.find('\n');
    const std::string_view lineEnd = feed != text.npos && feed > 0 && text[feed - 1] == '\r'
                                         ? std::string_view("\r\n")
                                         : std::string_view("\n");
    std::string result(text);
    for (const PortEdit &edit : edits)
        result = editPort(result, lineEnd, edit);
    return mark + result;
}

bool writeSettingsEdits(const std::string &fileName, const std::vector<PortEdit> &edits,
                        LinkSettingsError *error)
{
    for (const PortEdit &edit : edits) {
        if (edit.port < LinkSettings::kFirstPort || edit.port > LinkSettings::kLastPort) {
            return fail(error, EINVAL,
                        fileName + ": there is no port " + std::to_string(edit.port) + " (ports " +
                            std::to_string(LinkSettings::kFirstPort) + " to " +
                            std::to_string(LinkSettings::kLastPort) + ")");
        }
        // A line break would end the value's line and start another one of the writer's
        // choosing; the link refuses every control character in a value, and bytes that
        // are not UTF-8.
        for (const auto &[key, value] : edit.values) {
            const char *wrong = !Text::isUtf8(key) || !Text::isUtf8(value) ? " is not valid UTF-8"
                                : Text::hasControl(key) || Text::hasControl(value)
                                    ? " holds a control character"
                                    : nullptr;
            if (wrong) {
                return fail(error, EINVAL,
                            fileName + ": [port" + std::to_string(edit.port) + "] " +
                                Text::shown(key) + " = " + Text::shown(value) + wrong);
            }
        }
    }

    // What the link makes of the file now: a file it cannot read is never replaced. One
    // it reads but refuses may still be mended by the edit, which the result shows.
    LinkSettingsSource source;
    source.fileName = fileName;
    source.searched = {fileName};
    std::string contents;
    struct stat before = {};
    bool missing = false;
    if (!SettingsLexer::readFile(source, &contents, &before, &missing, error))
        return false;
    const bool exists = !missing;
    LinkSettings current;
    LinkSettingsError readError;
    const bool readable = missing || parseLinkSettings(fileName, contents, &current, &readError);
    std::string target = fileName;
    mode_t mode = kNewFileMode;
    if (exists) {
        // The file a symbolic link names is the one replaced, so the link stays.
        struct stat link = {};
        if (::lstat(fileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char resolved[PATH_MAX];
            if (!::realpath(fileName.c_str(), resolved)) {
                const int number = errno;
                if (!readable)
                    return fail(error, readError.number, readError.text);
                return fail(error, number, fileName + ": " + Text::systemError(number));
            }
            target = resolved;
        }
        mode = before.st_mode & 07777;
        // Saving replaces the file, so its other names would keep the old text.
        if (before.st_nlink > 1) {
            return fail(error, EMLINK,
                        fileName + ": has " + std::to_string(before.st_nlink) +
                            " hard links; not written, as saving would part them (the other "
                            "names would keep the old text): make it a file of one name, or "
                            "edit it by hand");
        }
    }

    const std::string result = editSettingsText(contents, edits);
    const std::string folder = folderOf(target);
    const auto failWrite = [&](const std::string &what) {
        const int number = errno;
        return fail(error, number,
                    fileName + ": cannot be written (" + what + "): " + Text::systemError(number));
    };
    if (!exists && !makeFolders(folder))
        return failWrite("making the folder " + folder);
    TemporaryFile temporary;
    temporary.name = target + ".XXXXXX";
    std::string pattern = temporary.name;
    temporary.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (temporary.fd < 0) {
        temporary.name.clear();
        return failWrite("a temporary file in " + folder);
    }
    temporary.name = pattern;
    // The new file gets the old one's owner and group before its mode (a change of owner
    // clears the set-id bits), or nothing is written: another owner would lose the file.
    if (exists && !takeOwner(temporary.fd, before)) {
        const int number = errno;
        return fail(error, number,
                    fileName + ": not written, as the saved file could not keep its owner " +
                        ownerText(before) + " (" + Text::systemError(number) +
                        "): save it as its owner or as root");
    }
    if (!writeAll(temporary.fd, result) || ::fchmod(temporary.fd, mode) < 0 ||
        ::fsync(temporary.fd) < 0)
        return failWrite(temporary.name);
    const int fd = temporary.fd;
    temporary.fd = -1;
    if (::close(fd) < 0)
        return failWrite(temporary.name);

    // Judged as the link will read it, from the very bytes that will be renamed into place.
    LinkSettingsSource written;
    written.fileName = temporary.name;
    LinkSettings settings;
    LinkSettingsError judged;
    if (!readLinkSettings(written, &settings, &judged)) {
        // A fault the edit did not mend is shown where it stands in the user's file.
        if (!readable)
            return fail(error, readError.number, readError.text);
        if (judged.text.starts_with(temporary.name))
            judged.text = fileName + judged.text.substr(temporary.name.size());
        return fail(error, judged.number, judged.text);
    }
    for (const PortEdit &edit : edits) {
        if (!readsBack(settings, edit)) {
            return fail(error, EINVAL,
                        fileName + ": [port" + std::to_string(edit.port) +
                            "] the edited settings would not read back as they were given");
        }
    }

    // Another program's change made meanwhile would be lost.
    struct stat now = {};
    if (exists && (::stat(target.c_str(), &now) < 0 || !sameFile(before, now))) {
        return fail(error, EAGAIN,
                    fileName + ": changed while it was being edited; not written (edit again)");
    }
    if (!exists && ::lstat(target.c_str(), &now) == 0) {
        return fail(error, EEXIST,
                    fileName + ": made by another program while it was being edited; not written");
    }
    if (::rename(temporary.name.c_str(), target.c_str()) < 0)
        return failWrite("renaming " + temporary.name);
    temporary.placed = true;
    // The rename itself is on the disk once the folder is.
    const UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.isValid())
        ::fsync(directory.get());
    return true;
}
