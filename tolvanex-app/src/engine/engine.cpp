#include "engine/engine.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include "engine/capture_order.hpp"
#include "engine/engine_state.hpp"
#include "engine/open_folder.hpp"
#include "engine/sorting.hpp"
#include "engine/undo.hpp"

namespace tolvanex {

namespace {

// While a worker's result is awaited and no command comes, the results are polled this often.
constexpr std::chrono::milliseconds command_wait{15};

class EngineLoop {
public:
    EngineLoop(EngineEnds ends, RepaintCallback repaint, FileProber prober)
        : ends_(std::move(ends)), repaint_(std::move(repaint)), prober_(std::move(prober)) {
        state_.move_stop = ends_.move_stop;
        state_.move_records = ends_.move_records;
    }

    void run() {
        while (true) {
            // With nothing out at a worker and no check to offer, only a command can change anything:
            // an idle window then costs the engine no wake-ups at all.
            const bool awaited = results_awaited();
            if (ends_.before_wait) ends_.before_wait(awaited);
            auto command = awaited ? ends_.commands.recv_until(std::chrono::steady_clock::now() + command_wait)
                                   : ends_.commands.recv();
            if (command) {
                if (!handle_command(std::move(*command))) return;
            } else if (command.error() == RecvError::disconnected) {
                return;
            }
            if (!poll_probe_reply()) return;
            switch (poll_duplicate_report()) {
                case Report::none: offer_check_if_due(); break;
                case Report::received: break;
                case Report::ended: return;
            }
        }
    }

private:
    enum class Report { none, received, ended };

    // Automatic duplicate moves need a folder opened by this engine, in its final order, shown.
    // While a move awaits recovery no check starts: its move would be refused, and its report
    // would only push the recovery instruction off the status line.
    bool checks_allowed() const {
        return probe_sent_ && final_order_ && previews_shown_ && !state_.recovery_pending;
    }

    // The reply to the newest probe request is still to come (also when an Undo replaced its
    // listing: the worker waits until its reply is taken), a duplicate check runs, or one waits
    // to be offered.
    bool results_awaited() const { return probe_owed_.has_value() || check_in_flight_ || check_due_; }

    bool send_reply(std::optional<std::string> message, bool checking_copies, bool final_order) {
        if (!ends_.replies.send(engine_reply(state_, std::move(message), checking_copies, final_order))) return false;
        repaint_();
        return true;
    }

    // Replies that answer no command carry the last command's message rather than none, which
    // would clear an error from the status line within moments of showing it; their own message
    // follows it on a line of its own.
    std::optional<std::string> unasked_message(std::optional<std::string> own) const {
        if (!own) return command_message_;
        if (!command_message_) return own;
        return *command_message_ + "\n" + *own;
    }

    std::optional<std::string> handle(const OpenCommand& open) {
        auto opened = open_user_folder(state_, open.folder);
        open_notice_.reset();
        if (!opened) return std::move(opened.error());
        open_notice_ = *opened;
        ++generation_;
        // Unbounded: never waits. Without a probe worker the listing stays in path order.
        if (ends_.probe_requests.try_send(ProbeRequest{photo_snapshot(state_), generation_})) probe_owed_ = generation_;
        if (ends_.first_listing && !first_listing_generation_) {
            first_listing_generation_ = generation_;
            ends_.first_listing(state_.photos);
        }
        probe_sent_ = true;
        previews_shown_ = false;
        final_order_ = false;
        check_due_ = false;
        return std::move(*opened);
    }
    std::optional<std::string> handle(const PreviewsShownCommand&) {
        previews_shown_ = true;
        // The window's note that follows an Open: what the Open found (photos that a batch cut
        // short left in two places) stays on the status line.
        return open_notice_;
    }
    std::optional<std::string> handle(const SortCommand& sort) { return sort_selection(state_, sort.ids, sort.reject); }
    std::optional<std::string> handle(const RotateCommand& rotate) {
        return rotate_photo(state_, rotate.id, rotate.clockwise);
    }
    std::optional<std::string> handle(const UndoCommand&) {
        auto undone = undo_last(state_, prober_);
        // The listing made by the Undo is in its final order, and a probe still out for the
        // earlier listing must not be applied to it.
        if (undone.listed_again) {
            final_order_ = true;
            ++generation_;
        }
        // After an Undo nothing moves on its own until the next successful Open.
        check_due_ = false;
        probe_sent_ = false;
        return std::move(undone.message);
    }

    bool handle_command(EngineCommand command) {
        auto message = std::visit([this](const auto& c) { return handle(c); }, command);
        if (!std::holds_alternative<OpenCommand>(command) && !std::holds_alternative<PreviewsShownCommand>(command)) {
            open_notice_.reset();
        }
        if (checks_allowed()) check_due_ = true;
        // No check may start until recovery ends, so none is wanted either.
        if (state_.recovery_pending) check_due_ = false;
        command_message_ = message;
        if (!send_reply(std::move(message), check_in_flight_ || check_due_, final_order_)) return false;
        ++command_counter_;
        return true;
    }

    bool poll_probe_reply() {
        auto reply = ends_.probe_replies.try_recv();
        // The worker answers only the newest of the requests waiting for it: the reply to the
        // newest one sent is the last to come.
        if (reply && reply->generation == probe_owed_) probe_owed_.reset();
        if (!reply || reply->generation != generation_) return true;
        sort_listing(state_.photos, std::move(reply->probes));
        if (ends_.first_listing && reply->generation == first_listing_generation_) {
            std::exchange(ends_.first_listing, nullptr)(state_.photos);
        }
        if (probe_sent_ && previews_shown_ && !state_.recovery_pending) check_due_ = true;
        if (!send_reply(unasked_message(std::nullopt), check_in_flight_ || check_due_, true)) return false;
        final_order_ = true;
        return true;
    }

    Report poll_duplicate_report() {
        auto report = ends_.duplicate_reports.try_recv();
        if (!report) return Report::none;
        // A report is stale once a command was handled after its request: the listing it saw is gone.
        const bool accepted = probe_sent_ && report->command_counter == command_counter_;
        if (accepted) {
            auto message = apply_duplicate_report(std::move(*report));
            if (!send_reply(unasked_message(std::move(message)), false, final_order_)) return Report::ended;
            check_due_ = false;
        }
        const bool was_in_flight = check_in_flight_;
        check_in_flight_ = false;
        // A dropped report is replaced at once by a request for the current listing.
        if (checks_allowed() && check_due_) offer_check();
        // The last reply said a check runs; when none does any more, a reply must say so.
        if (!accepted && was_in_flight && !check_in_flight_ && !check_due_) {
            if (!send_reply(unasked_message(std::nullopt), false, final_order_)) return Report::ended;
        }
        return Report::received;
    }

    // Moves the reported copies into `rejected` as one undoable sort, unless a file changed since
    // the analysis. Gives the text to show, if any.
    std::optional<std::string> apply_duplicate_report(DuplicateReport report) {
        for (const FileFingerprint& seen : report.fingerprints) {
            const auto now = file_fingerprint(seen.path);
            if (!now || !now->same_file_state(seen)) return std::move(report.message);
        }
        if (report.message) return std::move(report.message);
        // A photo sorted before and put back by hand keeps its decision; the other copies still move.
        std::erase_if(report.ids, [&](PhotoId id) {
            const auto found = state_.catalogue.states.find(id);
            return found == state_.catalogue.states.end() || found->second.decision != Decision::unsorted;
        });
        if (report.ids.empty()) return std::nullopt;
        return sort_selection(state_, report.ids, true);
    }

    void offer_check_if_due() {
        if (checks_allowed() && check_due_ && !check_in_flight_) offer_check();
    }

    // Offered without waiting; refused (an earlier request still waits, or the worker is gone),
    // it is made afresh in a later pass.
    void offer_check() {
        const bool accepted =
            ends_.duplicate_requests.try_send(DuplicateRequest{photo_snapshot(state_), command_counter_}).has_value();
        check_in_flight_ = accepted;
        check_due_ = !accepted;
    }

    // Declared first, released last: the state goes before the channel ends that keep the workers alive.
    EngineEnds ends_;
    RepaintCallback repaint_;
    FileProber prober_;
    EngineState state_;
    std::uint64_t generation_ = 0;
    std::uint64_t command_counter_ = 0;
    std::optional<std::uint64_t> probe_owed_;  // the generation of the newest probe request, until its reply
    std::optional<std::uint64_t> first_listing_generation_;  // the first Open's
    bool probe_sent_ = false;
    bool final_order_ = true;
    bool previews_shown_ = false;
    bool check_due_ = false;
    bool check_in_flight_ = false;
    std::optional<std::string> command_message_;
    std::optional<std::string> open_notice_;  // of the last command when it was an Open, or its PreviewsShown
};

}  // namespace

void engine_loop(EngineEnds ends, RepaintCallback repaint, FileProber prober) {
    EngineLoop(std::move(ends), std::move(repaint), std::move(prober)).run();
}

}  // namespace tolvanex
