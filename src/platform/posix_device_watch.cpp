/*
 * Reports serial devices coming and going by watching one folder with inotify. WatchSerialDevices
 * arms the watch on the folder or, while that is missing, on the nearest existing part of its
 * path. Wait turns events into changes, and arms and lists the folder again when the watched place
 * itself changed or events were lost. Both the event path and the listing compare with the same
 * set of known names, so a device seen by both is reported once.
 */
#include "platform/device_watch.h"

#ifdef __linux__

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace k2 {

namespace {

// IN_ONLYDIR makes adding the watch fail with ENOTDIR when the path is not a folder; Arm turns
// that into its own message.
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A missing folder's nearest part there is: told when the next part comes.
constexpr uint32_t kAncestorEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// stat follows links, so a link to a device node counts and a dangling one does not.
bool LeadsToCharacterDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool Visible(const std::string& name) { return !name.empty() && name[0] != '.'; }

// "/dev/serial" gives "/dev", "/dev" gives "/", and a bare name gives ".", so repeated calls end
// at one of the last two.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class InotifyWatch : public DeviceWatch {
public:
    // Takes over fd and closes it in the destructor, which is why copying is deleted.
    InotifyWatch(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
    ~InotifyWatch() override { ::close(fd_); }
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    // Watches the folder, or the nearest part of its path there is.
    bool Arm(std::string* why) {
        // Removing a watch queues an IN_IGNORED event under the old number; Wait drops it because
        // wd_ has changed by then.
        if (wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
        wd_ = -1;
        onFolder_ = false;
        for (;;) {
            wd_ = ::inotify_add_watch(fd_, folder_.c_str(), kFolderEvents);
            if (wd_ >= 0) {
                onFolder_ = true;
                return true;
            }
            if (errno != ENOENT) {
                *why = folder_ + ": " + (errno == ENOTDIR ? std::string("not a folder") : std::strerror(errno));
                return false;
            }
            std::string part = ParentOf(folder_);
            // With "/dev/serial" missing too, the watch lands on "/dev"; an event there makes Wait
            // arm again, one step closer to the folder.
            while ((wd_ = ::inotify_add_watch(fd_, part.c_str(), kAncestorEvents)) < 0 && errno == ENOENT &&
                   part != "/" && part != ".")
                part = ParentOf(part);
            if (wd_ < 0) {
                *why = part + ": " + (errno == ENOTDIR ? std::string("not a folder") : std::strerror(errno));
                return false;
            }
            // The folder may have come between the two tries.
            struct stat st {};
            if (::stat(folder_.c_str(), &st) != 0) return true;
            ::inotify_rm_watch(fd_, wd_);
        }
    }

    // The first call reports every device there as arrived, since nothing is known yet; later
    // calls give only the differences.
    std::vector<DeviceChange> Present() override { return Rescan(); }

    std::vector<DeviceChange> Wait(int ms) override {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return {};
        std::vector<DeviceChange> changes;
        alignas(inotify_event) char buf[16384];
        bool rescan = false;
        for (;;) {
            // The descriptor does not block, so this reads until the queue is empty and then
            // leaves the loop.
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                // The kernel dropped events here, so only a fresh listing can tell what changed.
                if (e->mask & IN_Q_OVERFLOW) rescan = true;
                else if (e->wd == wd_) rescan |= Take(*e, changes);
            }
        }
        if (rescan) {
            std::string why;
            // Armed before listing: a device that comes in between is in the listing or in a
            // queued event, and known_ keeps it from being reported twice. If arming fails, every
            // known device is reported as gone.
            if (!Arm(&why)) LeaveAll(changes);
            const std::vector<DeviceChange> found = Rescan();
            changes.insert(changes.end(), found.begin(), found.end());
        }
        return changes;
    }

private:
    DeviceChange Change(bool arrived, const std::string& name) const {
        return DeviceChange{arrived, name, folder_ + "/" + name, {}, {}};
    }

    // One event of the watched folder into changes; true when the watch must
    // be set up again (the folder, or a missing part of its path, changed).
    bool Take(const inotify_event& e, std::vector<DeviceChange>& changes) {
        // On an ancestor, any event may mean that the next part of the path has come.
        if (!onFolder_ || (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) return true;
        const std::string name = e.len > 0 ? std::string(e.name) : std::string();
        if (!Visible(name)) return false;
        if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
            // A link put in place of one there (udev renames over it) is the same device.
            if (!known_.count(name) && LeadsToCharacterDevice(folder_ + "/" + name)) {
                known_.insert(name);
                changes.push_back(Change(true, name));
            }
        } else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
            // Only names reported as arrived are erased, so the removal of an ordinary file stays
            // silent.
            if (known_.erase(name)) changes.push_back(Change(false, name));
        }
        return false;
    }

    void LeaveAll(std::vector<DeviceChange>& changes) {
        for (const std::string& name : known_) changes.push_back(Change(false, name));
        known_.clear();
    }

    // The folder as it is now against what was known: the changes between.
    std::vector<DeviceChange> Rescan() {
        // Stays empty while the folder is missing, so every known device then counts as gone.
        std::set<std::string> now;
        if (DIR* d = onFolder_ ? ::opendir(folder_.c_str()) : nullptr) {
            while (const dirent* entry = ::readdir(d)) {
                const std::string name = entry->d_name;
                if (Visible(name) && LeadsToCharacterDevice(folder_ + "/" + name)) now.insert(name);
            }
            ::closedir(d);
        }
        std::vector<DeviceChange> changes;
        // Departures come before arrivals: known {a, b} against a listing of {b, c} gives a gone,
        // then c arrived.
        for (const std::string& name : known_)
            if (!now.count(name)) changes.push_back(Change(false, name));
        for (const std::string& name : now)
            if (!known_.count(name)) changes.push_back(Change(true, name));
        known_ = std::move(now);
        return changes;
    }

    int fd_;
    std::string folder_;
    int wd_ = -1;
    bool onFolder_ = false;
    // Names reported as arrived and not yet as gone.
    std::set<std::string> known_;
};

}  // namespace

std::string SystemSerialDeviceFolder() { return "/dev/serial/by-id"; }

std::unique_ptr<DeviceWatch> WatchSerialDevices(const std::string& folder, std::string* why) {
    std::string watched = folder.empty() ? SystemSerialDeviceFolder() : folder;
    while (watched.size() > 1 && watched.back() == '/') watched.pop_back();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot watch for devices: ") + std::strerror(errno);
        return nullptr;
    }
    auto watch = std::make_unique<InotifyWatch>(fd, watched);
    // On failure Arm has filled in why, and destroying watch closes the descriptor.
    if (!watch->Arm(why)) return nullptr;
    return watch;
}

}  // namespace k2

#else  // other POSIX systems: no device notifications here

namespace k2 {

std::string SystemSerialDeviceFolder() { return {}; }

// Fails on every call and writes the reason through why, which must not be null.
std::unique_ptr<DeviceWatch> WatchSerialDevices(const std::string&, std::string* why) {
    *why = "this system offers no device notifications to kestro2-cli";
    return nullptr;
}

}  // namespace k2

#endif
