#pragma once
// A fresh folder on another file system than a given folder, for moves that cross file systems:
// in /dev/shm when that is another one, else on a tmpfs mounted for the test (root only). Removed,
// and unmounted, when the test ends, also when it fails.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace tolvanex::testing {

class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const std::filesystem::path& near) {
        struct stat here;
        if (::stat(near.c_str(), &here) != 0) {
            why_not_ = "cannot look at " + near.string();
            return;
        }
        if (make("/dev/shm") && !same_device(here)) return;
        remove();
        if (!make(std::filesystem::temp_directory_path())) return;
        if (::mount("tolvanex-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0700") != 0) {
            why_not_ = std::string("/dev/shm is on the same file system and a tmpfs cannot be mounted (") +
                       std::strerror(errno) + ")";
            remove();
            return;
        }
        mounted_ = true;
    }
    ~OtherFileSystemDir() { remove(); }
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;

    bool available() const { return !path_.empty(); }
    // Why there is none, for the skip.
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    bool make(const std::filesystem::path& parent) {
        std::string pattern = (parent / "tolvanex-test.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            why_not_ = "cannot make a folder in " + parent.string();
            return false;
        }
        path_ = pattern;
        return true;
    }
    bool same_device(const struct stat& here) const {
        struct stat there;
        return ::stat(path_.c_str(), &there) == 0 && there.st_dev == here.st_dev;
    }
    void remove() {
        if (path_.empty()) return;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        mounted_ = false;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }

    std::filesystem::path path_;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace tolvanex::testing
