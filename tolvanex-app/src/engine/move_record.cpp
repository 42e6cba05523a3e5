#include "engine/move_record.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/digest.hpp"
#include "platform/user_folders.hpp"

namespace tolvanex {

namespace {

constexpr std::string_view magic = "Tolvanex moves 1\n";
constexpr std::size_t digest_chars = 64;  // SHA-256 in hexadecimal, at the end

// ---- Bytes

void put_number(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_text(std::string& out, std::string_view text) {
    put_number(out, text.size());
    out.append(text);
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool number(std::uint64_t& value) {
        if (bytes_.size() < 8) return false;
        value = 0;
        for (int i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes_[i])} << (8 * i);
        bytes_.remove_prefix(8);
        return true;
    }
    bool text(std::string& value) {
        std::uint64_t size = 0;
        if (!number(size) || size > bytes_.size()) return false;
        value.assign(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return true;
    }
    // A count of items of at least `item_bytes` each: never more than the bytes left could hold.
    bool count(std::uint64_t& value, std::size_t item_bytes) {
        return number(value) && value <= bytes_.size() / item_bytes;
    }
    bool done() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

// ---- Places

bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// ---- Files

std::string record_name(const fs::path& folder) {
    const auto digest = platform::sha256_hex(folder.native());
    return digest ? *digest + ".moves" : std::string();
}

// Opens the folder of the notes, made (mode 0700, with its missing parents) when it is not there.
int open_records_folder(const fs::path& records, bool make) {
    const int fd = ::open(records.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || !make || errno != ENOENT || !platform::create_private_directories(records)) return fd;
    return ::open(records.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Whether `name` in the folder still is the file open as `fd`.
bool still_named(int folder_fd, const std::string& name, int fd) {
    struct stat named, open;
    return ::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void close_if_open(int fd) {
    if (fd >= 0) ::close(fd);
}

// At most `limit` bytes of the file; none when it holds more or cannot be read.
std::optional<std::string> read_bounded(int fd, std::size_t limit) {
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::string> recorded_place(const fs::path& folder, const fs::path& path) {
    // On the text: a batch notes tens of thousands of paths, all of them the folder's and one name.
    const std::string_view base = folder.native();
    std::string_view place = path.native();
    if (base.empty() || !place.starts_with(base)) return std::nullopt;
    place.remove_prefix(base.size());
    if (!base.ends_with('/')) {
        if (!place.starts_with('/')) return std::nullopt;
        place.remove_prefix(1);
    }
    if (!valid_place(place)) return std::nullopt;
    return std::string(place);
}

bool valid_place(std::string_view place) {
    const std::size_t slash = place.find('/');
    if (slash == std::string_view::npos) return plain_name(place);
    const std::string_view sub = place.substr(0, slash);
    return (sub == "keep" || sub == "rejected") && plain_name(place.substr(slash + 1));
}

fs::path record_path(const fs::path& records, const fs::path& folder) { return records / record_name(folder); }

std::string encode_record(const MoveRecord& record) {
    std::string out(magic);
    put_text(out, record.folder.native());
    put_number(out, record.photos.size());
    for (const RecordedPhoto& photo : record.photos) {
        put_number(out, photo.files.size());
        for (const RecordedFile& file : photo.files) {
            put_text(out, file.source);
            put_text(out, file.target);
            put_number(out, file.size);
            put_number(out, static_cast<std::uint64_t>(file.modified_ns));
        }
    }
    out += platform::sha256_hex(out).value_or(std::string(digest_chars, '0'));
    return out;
}

std::optional<MoveRecord> decode_record(std::string_view bytes) {
    if (bytes.size() < magic.size() + digest_chars || !bytes.starts_with(magic)) return std::nullopt;
    const std::string_view body = bytes.substr(0, bytes.size() - digest_chars);
    if (platform::sha256_hex(body) != bytes.substr(body.size())) return std::nullopt;

    Reader in(body.substr(magic.size()));
    MoveRecord record;
    std::string folder;
    std::uint64_t photos = 0;
    if (!in.text(folder) || folder.empty() || !in.count(photos, 8)) return std::nullopt;
    record.folder = std::move(folder);
    record.photos.resize(photos);
    constexpr std::size_t file_bytes = 4 * 8;  // two lengths, a size and a time
    for (RecordedPhoto& photo : record.photos) {
        std::uint64_t files = 0;
        if (!in.count(files, file_bytes) || files == 0) return std::nullopt;
        photo.files.resize(files);
        for (RecordedFile& file : photo.files) {
            std::uint64_t modified = 0;
            if (!in.text(file.source) || !in.text(file.target) || !in.number(file.size) || !in.number(modified)) {
                return std::nullopt;
            }
            if (!valid_place(file.source) || !valid_place(file.target) || file.source == file.target) {
                return std::nullopt;
            }
            file.modified_ns = static_cast<std::int64_t>(modified);
        }
    }
    if (!in.done()) return std::nullopt;
    return record;
}

std::optional<HeldRecord> HeldRecord::write(const fs::path& records, const MoveRecord& record) {
    const std::string name = record_name(record.folder);
    const std::string bytes = encode_record(record);
    if (name.empty() || bytes.size() > max_record_bytes) return std::nullopt;
    const int folder_fd = open_records_folder(records, true);
    if (folder_fd < 0) return std::nullopt;
    // A temporary left by a write that was cut short goes first; never written through a link.
    const std::string temporary = name + ".new";
    ::unlinkat(folder_fd, temporary.c_str(), 0);
    const int fd = ::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::close(folder_fd);
        return std::nullopt;
    }
    // Locked before it has its name, so that no open of the folder ever sees it unlocked while
    // the batch runs; the lock goes with the process, however it ends.
    const bool written = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0 &&
                         ::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) == 0;
    if (!written) {
        ::unlinkat(folder_fd, temporary.c_str(), 0);
        ::close(fd);
        ::close(folder_fd);
        return std::nullopt;
    }
    // The name itself has to be on the disk before the first move.
    ::fsync(folder_fd);
    return HeldRecord(folder_fd, fd, name);
}

HeldRecord::HeldRecord(HeldRecord&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)) {}

HeldRecord::~HeldRecord() {
    if (fd_ < 0) return;
    // A note that another process replaced in the meantime is its own.
    if (still_named(folder_fd_, name_, fd_)) ::unlinkat(folder_fd_, name_.c_str(), 0);
    ::close(fd_);
    ::close(folder_fd_);
}

std::optional<LeftRecord> LeftRecord::find(const fs::path& records, const fs::path& folder) {
    const std::string name = record_name(folder);
    if (name.empty()) return std::nullopt;
    const int folder_fd = open_records_folder(records, false);
    if (folder_fd < 0) return std::nullopt;
    const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
    if (!opened) {
        const bool something_else = fd >= 0 || errno == ELOOP;  // a link, or not a file we can read
        close_if_open(fd);
        if (!something_else) {
            ::close(folder_fd);
            return std::nullopt;
        }
        return LeftRecord(folder_fd, -1, name, std::unexpected("is not a file"));
    }
    if (!S_ISREG(st.st_mode)) return LeftRecord(folder_fd, fd, name, std::unexpected("is not a file"));
    // Held by a batch under way, or replaced between the open and the lock: not a left note.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !still_named(folder_fd, name, fd)) {
        ::close(fd);
        ::close(folder_fd);
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_record_bytes) {
        return LeftRecord(folder_fd, fd, name, std::unexpected("is too large"));
    }
    const auto bytes = read_bounded(fd, max_record_bytes);
    auto record = bytes ? decode_record(*bytes) : std::nullopt;
    if (!record) return LeftRecord(folder_fd, fd, name, std::unexpected("is damaged"));
    if (record->folder != folder) return LeftRecord(folder_fd, fd, name, std::unexpected("is of another folder"));
    return LeftRecord(folder_fd, fd, name, std::move(*record));
}

LeftRecord::LeftRecord(LeftRecord&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      contents_(std::move(other.contents_)) {}

LeftRecord::~LeftRecord() {
    close_if_open(fd_);
    close_if_open(folder_fd_);
}

void LeftRecord::remove() {
    if (folder_fd_ < 0) return;
    if (fd_ < 0 || still_named(folder_fd_, name_, fd_)) ::unlinkat(folder_fd_, name_.c_str(), 0);
}

}  // namespace tolvanex
