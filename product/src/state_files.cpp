#include "tarvo/product/state_files.h"

#include "tarvo/desktop/desktop_home.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace tarvo {
namespace fs = std::filesystem;

namespace {

// Creates the missing folders of `folder`, each with mode 0700; existing folders stay as they are.
bool makeFolders(const fs::path& folder)
{
    if (folder.empty())
        return true;
    std::vector<fs::path> missing;
    for (fs::path current = folder; !current.empty(); current = current.parent_path()) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return false;
            break;
        }
        missing.push_back(current);
        if (current == current.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            if (errno != EEXIST)
                return false;
            continue; // made meanwhile by someone else: not ours to change
        }
        // The umask may have taken bits away; the folder is the user's alone either way.
        if (::chmod(it->c_str(), 0700) != 0)
            return false;
    }
    return true;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { closeNow(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool closeNow()
    {
        if (fd_ < 0)
            return true;
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const std::string& data)
{
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

JSONDictionaryRead readJSONDictionaryFile(const fs::path& path)
{
    JSONDictionaryRead result;
    auto read = readRegularFile(path);
    if (read.missing)
        return result;
    if (!read.bytes) {
        result.error = read.error.value_or("unreadable");
        return result;
    }
    auto value = nlohmann::json::parse(*read.bytes, nullptr, false);
    if (value.is_discarded())
        result.error = "not valid JSON";
    else if (!value.is_object())
        result.error = "not a JSON object";
    else
        result.value = std::move(value);
    return result;
}

nlohmann::json readJSONDictionary(const fs::path& path)
{
    auto read = readJSONDictionaryFile(path);
    if (read.error)
        std::fprintf(stderr, "[desktop] %s: %s; read as empty\n", path.c_str(), read.error->c_str());
    return std::move(read.value);
}

std::optional<fs::path> keepUnreadableAside(const fs::path& path)
{
    // The first free name of "<file>.unreadable", "<file>.unreadable-2", ...; never over another file.
    for (int attempt = 1; attempt < 100; ++attempt) {
        fs::path aside = path;
        aside += attempt == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(attempt);
        struct stat info {};
        if (::lstat(aside.c_str(), &info) == 0)
            continue;
        if (::link(path.c_str(), aside.c_str()) == 0) {
            ::unlink(path.c_str());
            return aside;
        }
        // File systems without hard links: a rename, after the name was seen free.
        if (errno != EEXIST && ::rename(path.c_str(), aside.c_str()) == 0)
            return aside;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

bool writeJSONDictionary(const fs::path& path, const nlohmann::json& object, bool isPrivate)
{
    std::string data;
    try {
        data = object.dump(2);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    if (!makeFolders(path.parent_path()))
        return false;

    // The temporary file lives beside the target so the rename stays on one file system.
    std::string pattern = path.string() + ".XXXXXX";
    int mode = isPrivate ? 0600 : 0666;
    FileDescriptor fd(g_mkstemp_full(pattern.data(), O_WRONLY | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return false;
    bool ok = true;
    // A private file must never be readable by others, whatever the umask: check it before writing.
    if (isPrivate && ::fchmod(fd.get(), 0600) != 0)
        ok = false;
    ok = ok && writeAll(fd.get(), data) && ::fsync(fd.get()) == 0;
    ok = fd.closeNow() && ok;
    ok = ok && ::rename(pattern.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(pattern.c_str());
    return ok;
}

std::string jsonText(const std::optional<nlohmann::json>& value)
{
    if (!value)
        return "null";
    try {
        std::string text = value->dump();
        return text.empty() ? "null" : text;
    } catch (const nlohmann::json::exception&) {
        return "null";
    }
}

bool singleWindowSetting()
{
    auto config = readJSONDictionary(desktopHomePath(configFileName));
    auto settings = config.find("settings");
    if (settings == config.end() || !settings->is_object())
        return false;
    auto single = settings->find("singleWindow");
    return single != settings->end() && single->is_boolean() && single->get<bool>();
}

std::optional<std::string> savedDevice(const std::string& profile)
{
    auto state = readJSONDictionary(desktopHomePath(windowStateFileName));
    auto entry = state.find(profile);
    if (entry == state.end() || !entry->is_object())
        return std::nullopt;
    auto device = entry->find("device");
    if (device == entry->end() || !device->is_string())
        return std::nullopt;
    return device->get<std::string>();
}

} // namespace tarvo
