#pragma once
// What the fake program beside the library recorded when the command started it.
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvanex::testing {

struct ProgramRun {
    std::vector<std::string> arguments;  // argv[0] included
    std::vector<int> descriptors;
    std::vector<int> blocked_signals;
    std::vector<int> ignored_signals;
};

// Waits, at most 10 s, for a started program to write its record, and reads and removes it. None
// when nothing was recorded in time. The program is not this process's child, so its record is
// all there is to wait for.
inline std::optional<ProgramRun> wait_for_program(const std::filesystem::path& record) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(record)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::ifstream in(record, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    std::filesystem::remove(record);
    ProgramRun run;
    std::istringstream entries(text);
    for (std::string entry; std::getline(entries, entry, '\0');) {
        const std::string key = entry.substr(0, entry.find('='));
        const std::string value = entry.substr(key.size() + 1);
        if (key == "arg") run.arguments.push_back(value);
        if (key == "fd") run.descriptors.push_back(std::stoi(value));
        if (key == "blocked") run.blocked_signals.push_back(std::stoi(value));
        if (key == "ignored") run.ignored_signals.push_back(std::stoi(value));
    }
    return run;
}

// True when this process has no child at all, neither running nor a zombie.
inline bool no_child_left() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// True when nothing was started: no child, and no program recorded a run.
inline bool nothing_started(const std::filesystem::path& record) {
    return no_child_left() && !std::filesystem::exists(record);
}

}  // namespace tolvanex::testing
