#pragma once
// The real file system, except that chosen calls of move_no_replace fail: CI runs as root, so
// file modes cannot make a move or a rollback fail.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "platform/files.hpp"

namespace tolvanex::testing {

namespace fs = std::filesystem;

// The real file system behind the interface: the base of file systems that change one call.
class PassThroughFileSystem : public platform::FileSystem {
public:
    std::expected<std::vector<std::string>, platform::ListError> list_regular_files(const fs::path& dir) override {
        return real().list_regular_files(dir);
    }
    std::expected<fs::path, int> canonical(const fs::path& path) override { return real().canonical(path); }
    std::expected<platform::FileStat, int> stat(const fs::path& path) override { return real().stat(path); }
    std::expected<platform::FileStat, int> link_stat(const fs::path& path) override { return real().link_stat(path); }
    std::expected<bool, int> name_taken(const fs::path& path) override { return real().name_taken(path); }
    std::expected<void, int> make_directory(const fs::path& path) override { return real().make_directory(path); }
    std::expected<void, int> remove_directory(const fs::path& path) override { return real().remove_directory(path); }
    std::expected<void, platform::MoveError> move_no_replace(const fs::path& from, const fs::path& to) override {
        return real().move_no_replace(from, to);
    }

protected:
    static platform::FileSystem& real() { return platform::system_file_system(); }
};

class FaultyFileSystem final : public PassThroughFileSystem {
public:
    // Fails the moves numbered in `failing` (1 is the first move, rollbacks included) with `code`.
    explicit FaultyFileSystem(std::set<int> failing, int code = EIO) : failing_(std::move(failing)), code_(code) {}

    int moves() const { return moves_; }

    // Runs before each move with its number and destination: lets a test win a race.
    std::function<void(int, const fs::path&)> before_move;

    std::expected<void, platform::MoveError> move_no_replace(const fs::path& from, const fs::path& to) override {
        ++moves_;
        if (before_move) before_move(moves_, to);
        if (failing_.contains(moves_)) return std::unexpected(platform::MoveError{code_});
        return real().move_no_replace(from, to);
    }

private:
    std::set<int> failing_;
    int code_;
    int moves_ = 0;
};

}  // namespace tolvanex::testing
