#pragma once
// The engine thread with fake workers: the test takes the engine's probe and duplicate requests
// and answers them through the workers' channel ends. Every wait has a deadline, far beyond what
// a working engine needs; running out of it throws, which fails the test.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/channel.hpp"
#include "engine/engine.hpp"
#include "support/fake_prober.hpp"

namespace tolvanex::testing {

inline constexpr std::chrono::seconds patience{20};

template <class T>
T receive(Receiver<T>& receiver, const char* what) {
    auto value = receiver.recv_until(std::chrono::steady_clock::now() + patience);
    if (!value) throw std::runtime_error(std::string("nothing came: ") + what);
    return std::move(*value);
}

class EngineHarness {
public:
    // `before_wait` sees each of the engine's waits for a command (whether it has a deadline); with
    // `move_records`, each batch of moves notes what it does there.
    explicit EngineHarness(std::function<void(bool)> before_wait = {},
                           std::optional<std::filesystem::path> move_records = std::nullopt) {
        auto command_channel = bounded_channel<EngineCommand>(32);
        auto reply_channel = unbounded_channel<EngineReply>();
        auto probe_request_channel = unbounded_channel<ProbeRequest>();
        auto probe_reply_channel = bounded_channel<ProbeReply>(1);
        auto duplicate_request_channel = bounded_channel<DuplicateRequest>(1);
        auto duplicate_report_channel = bounded_channel<DuplicateReport>(1);
        commands.emplace(std::move(command_channel.sender));
        replies.emplace(std::move(reply_channel.receiver));
        probe_requests.emplace(std::move(probe_request_channel.receiver));
        probe_replies.emplace(std::move(probe_reply_channel.sender));
        duplicate_requests.emplace(std::move(duplicate_request_channel.receiver));
        duplicate_reports.emplace(std::move(duplicate_report_channel.sender));
        thread_ = std::thread(engine_loop,
                              EngineEnds{std::move(command_channel.receiver), std::move(reply_channel.sender),
                                         std::move(probe_request_channel.sender),
                                         std::move(probe_reply_channel.receiver),
                                         std::move(duplicate_request_channel.sender),
                                         std::move(duplicate_report_channel.receiver), move_stop,
                                         std::move(before_wait), nullptr, std::move(move_records)},
                              RepaintCallback([this] { ++repaints; }), name_time_prober());
    }
    ~EngineHarness() { stop(); }
    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    void send(EngineCommand command) {
        if (!commands->try_send(std::move(command))) throw std::runtime_error("command refused");
    }
    EngineReply reply() { return receive(*replies, "reply"); }

    // Takes the next probe request and answers it as the probe worker would.
    void answer_probe() {
        ProbeRequest request = receive(*probe_requests, "probe request");
        if (!probe_replies->send(ProbeReply{collect_photo_probes(request.photos, name_time_prober()),
                                            request.generation})) {
            throw std::runtime_error("probe reply refused");
        }
    }
    DuplicateRequest duplicate_request() { return receive(*duplicate_requests, "duplicate request"); }
    // Waits while the one place is taken, that is until the engine has taken the previous report.
    void report(DuplicateReport report) {
        if (!duplicate_reports->send(std::move(report))) throw std::runtime_error("report refused");
    }

    // Drops the command sender and waits until the engine thread has ended.
    void stop() {
        commands.reset();
        if (thread_.joinable()) thread_.join();
    }

    std::optional<Sender<EngineCommand>> commands;
    std::optional<Receiver<EngineReply>> replies;
    std::optional<Receiver<ProbeRequest>> probe_requests;
    std::optional<Sender<ProbeReply>> probe_replies;
    std::optional<Receiver<DuplicateRequest>> duplicate_requests;
    std::optional<Sender<DuplicateReport>> duplicate_reports;
    std::atomic<int> repaints = 0;
    std::shared_ptr<MoveStop> move_stop = std::make_shared<MoveStop>();

private:
    std::thread thread_;
};

}  // namespace tolvanex::testing
