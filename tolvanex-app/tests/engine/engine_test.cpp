#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <map>
#include <sstream>

#include "platform/files.hpp"
#include "support/engine_harness.hpp"
#include "support/faulty_file_system.hpp"
#include "support/fixture_files.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::EngineHarness;
using tolvanex::testing::FaultyFileSystem;
using tolvanex::testing::file_contents_below;
using tolvanex::testing::name_time_prober;
using tolvanex::testing::patience;
using tolvanex::testing::receive;
using tolvanex::testing::TempDir;

namespace {

// One step of a script and what it must give: a reply summary, "-" for nothing (a reply that
// came anyway shows up at the next step that reads one, or at the end), a request's
// "counter=N", or the files below the fixture.
struct Step {
    std::string action;
    std::string expected;
};

struct Script {
    const char* what;
    std::vector<Step> steps;
};

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
}

// Runs one script on a fresh fixture: folder x with 10.jpg and 9.jpg (copies of each other) and
// 8.jpg; folder y with 1.jpg; an empty folder. Path order in x is 10, 8, 9; capture-time order
// (from the names) 8, 9, 10. Photo ids: 10 -> 0, 8 -> 1, 9 -> 2, then 1 -> 3.
class ScriptRun {
public:
    ScriptRun() {
        dir_.write("x/10.jpg", "copy");
        dir_.write("x/9.jpg", "copy");
        dir_.write("x/8.jpg", "eight");
        dir_.write("y/1.jpg", "one");
        fs::create_directory(dir_ / "empty");
        before_ = file_contents_below(dir_.path());
    }

    void run(const Script& script) {
        for (const Step& step : script.steps) {
            SCOPED_TRACE(step.action);
            const std::vector<std::string> w = words(step.action);
            const std::string& verb = w.front();
            if (verb == "probe") {
                engine_.answer_probe();
                // A stale reply behind it: once it is taken, the engine has taken the real one.
                if (w.size() > 1 && w[1] == "@flush" && !engine_.probe_replies->send(ProbeReply{{}, 0})) {
                    throw std::runtime_error("probe reply refused");
                }
            } else if (verb == "request") {
                last_request_ = engine_.duplicate_request();
                // As the worker would, before its analysis (files gone by then are left out).
                request_fingerprints_.clear();
                for (const PhotoGroup& photo : last_request_.photos) {
                    for (const fs::path& file : photo.files) {
                        if (auto fingerprint = file_fingerprint(file)) request_fingerprints_.push_back(*fingerprint);
                    }
                }
                EXPECT_EQ("counter=" + std::to_string(last_request_.command_counter), step.expected);
                continue;
            } else if (verb == "report") {
                send_report(w);
            } else if (verb == "files") {
                EXPECT_EQ(files(), step.expected);
                continue;
            } else if (verb == "put-back") {
                fs::rename(dir_ / "x" / "keep" / w[1], dir_ / "x" / w[1]);
                continue;
            } else {
                engine_.send(command(w));
                ++commands_sent_;
            }
            if (step.expected != "-") {
                EXPECT_EQ(summary(engine_.reply()), step.expected);
            }
        }
        engine_.stop();
        EXPECT_EQ(engine_.replies->try_recv().error(), RecvError::disconnected) << "a reply nobody expected";
        EXPECT_EQ(engine_.repaints, replies_read_) << "one repaint per reply";
        EXPECT_EQ(file_contents_below(dir_.path()), before_) << "a file was lost";
    }

private:
    EngineCommand command(const std::vector<std::string>& w) {
        const std::string& verb = w.front();
        if (verb == "open") return OpenCommand{dir_ / w[1]};
        if (verb == "previews") return PreviewsShownCommand{};
        if (verb == "undo") return UndoCommand{};
        if (verb == "rotate") return RotateCommand{true, id_of(w[1])};
        std::vector<PhotoId> ids;
        for (std::size_t i = 1; i < w.size(); ++i) ids.push_back(id_of(w[i]));
        if (verb == "keep" || verb == "reject") return SortCommand{verb == "reject", ids};
        throw std::runtime_error("unknown step " + verb);
    }

    // "#7" is the id 7; a name is a photo's first file name without extension, as listed so far.
    PhotoId id_of(const std::string& word) const {
        if (word.front() == '#') return std::stoull(word.substr(1));
        return ids_.at(word);
    }

    // report [@N | @now] [@touched] [@twice] [names... | 'message']: copies by name, with the
    // fingerprints of every file of the last request taken, as they were when it was taken, for
    // that request's counter (or N, or the number of commands sent). @touched changes 9.jpg's
    // time first. @twice sends the report again, which returns only once the engine has taken the
    // first, so that anything the first brings comes before the next step.
    void send_report(const std::vector<std::string>& w) {
        DuplicateReport report;
        report.command_counter = last_request_.command_counter;
        bool touched = false, twice = false;
        for (std::size_t i = 1; i < w.size(); ++i) {
            if (w[i] == "@now") {
                report.command_counter = commands_sent_;
            } else if (w[i] == "@touched") {
                touched = true;
            } else if (w[i] == "@twice") {
                twice = true;
            } else if (w[i][0] == '@') {
                report.command_counter = std::stoull(w[i].substr(1));
            } else if (w[i][0] == '\'') {
                std::string text;
                for (std::size_t j = i; j < w.size(); ++j) text += (j > i ? " " : "") + w[j];
                report.message = text.substr(1, text.size() - 2);
                break;
            } else {
                report.ids.push_back(id_of(w[i]));
            }
        }
        if (!report.ids.empty()) report.fingerprints = request_fingerprints_;
        if (touched) {
            const fs::path file = dir_ / "x" / "9.jpg";
            fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(100));
        }
        if (twice) engine_.report(report);
        engine_.report(std::move(report));
    }

    // "x [8 9 10] final=1 checking=0 undo=0", then " rot=..." when a photo is turned, then the
    // message in quotes with the fixture's folder written "~".
    std::string summary(const EngineReply& reply) {
        ++replies_read_;
        std::string text = reply.folder ? reply.folder->filename().string() : "-";
        text += " [";
        bool turned = false;
        for (std::size_t i = 0; i < reply.photos.size(); ++i) {
            const std::string stem = reply.photos[i].files.front().stem().string();
            ids_[stem] = reply.photos[i].id;
            text += (i ? " " : "") + stem;
            turned = turned || reply.rotations[i] != 0;
        }
        text += "] final=" + std::to_string(reply.final_order) + " checking=" + std::to_string(reply.checking_copies) +
                " undo=" + std::to_string(reply.undo_depth);
        if (turned) {
            text += " rot=";
            for (const std::uint8_t rotation : reply.rotations) text += std::to_string(rotation);
        }
        if (reply.message) {
            std::string message = *reply.message;
            replace_all(message, fs::canonical(dir_.path()).string(), "~");
            replace_all(message, dir_.path().string(), "~");
            text += " '" + message + "'";
        }
        return text;
    }

    // Every file below the fixture, relative to it, in order.
    std::string files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir_.path()).string());
        }
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
        return text;
    }

    TempDir dir_;
    std::vector<std::string> before_;
    EngineHarness engine_;
    std::map<std::string, PhotoId> ids_;
    DuplicateRequest last_request_;
    std::vector<FileFingerprint> request_fingerprints_;
    std::uint64_t commands_sent_ = 0;
    int replies_read_ = 0;
};

const std::string missing = "'Cannot open ~/missing: No such file or directory (os error 2)'";
const std::string all_files = "x/10.jpg x/8.jpg x/9.jpg y/1.jpg";

const Script scripts[] = {
    {"path order at once, then capture-time order, then the check; copies move as one undoable sort",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0"},
      {"previews", "x [8 9 10] final=1 checking=1 undo=0"},
      {"request", "counter=2"},
      {"report 10", "x [8 9] final=1 checking=0 undo=1"},
      {"files", "x/8.jpg x/9.jpg x/rejected/10.jpg y/1.jpg"},
      // A repeated PreviewsShown starts a check; the automatic move started none.
      {"previews", "x [8 9] final=1 checking=1 undo=1"},
      {"request", "counter=3"},
      {"undo", "x [8 9 10] final=1 checking=1 undo=0"},
      {"files", all_files}}},
    {"PreviewsShown before the capture-time order: the reply that applies it starts the check",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"previews", "x [10 8 9] final=0 checking=0 undo=0"},
      {"probe", "x [8 9 10] final=1 checking=1 undo=0"},
      {"request", "counter=2"},
      {"report", "x [8 9 10] final=1 checking=0 undo=0"}}},
    {"replies before the capture-time order keep the path order; a stale probe reply is dropped",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"rotate 8", "x [10 8 9] final=0 checking=0 undo=1 rot=010"},
      {"open y", "y [1] final=0 checking=0 undo=1"},
      {"probe", "-"},
      {"probe", "y [1] final=1 checking=0 undo=1"},
      {"undo", "y [1] final=1 checking=0 undo=0"},
      {"open x", "x [10 8 9] final=0 checking=0 undo=0"}}},
    {"a failed Open keeps the listing, the folder and the order, and still starts a check",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"open missing", "x [10 8 9] final=0 checking=0 undo=0 " + missing},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0 " + missing},
      {"previews", "x [8 9 10] final=1 checking=1 undo=0"},
      {"request", "counter=3"},
      {"open missing", "x [8 9 10] final=1 checking=1 undo=0 " + missing},
      {"report", "-"},
      {"request", "counter=4"}}},
    {"an empty folder gets its capture-time reply too",
     {{"open empty", "empty [] final=0 checking=0 undo=0"}, {"probe", "empty [] final=1 checking=0 undo=0"}}},
    {"a Sort during a check: its report is dropped and a fresh check requested at once",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0"},
      {"previews", "x [8 9 10] final=1 checking=1 undo=0"},
      {"request", "counter=2"},
      {"keep 8", "x [9 10] final=1 checking=1 undo=1"},
      {"report 10", "-"},
      {"request", "counter=3"},
      {"report 10", "x [9] final=1 checking=0 undo=2"},
      {"files", "x/9.jpg x/keep/8.jpg x/rejected/10.jpg y/1.jpg"},
      // Undoing the automatic move stops the checks until the next Open.
      {"undo", "x [9 10] final=1 checking=0 undo=1"},
      {"files", "x/10.jpg x/9.jpg x/keep/8.jpg y/1.jpg"},
      {"previews", "x [9 10] final=1 checking=0 undo=1"},
      {"open x", "x [10 9] final=0 checking=0 undo=1"},
      {"probe", "x [9 10] final=1 checking=0 undo=1"},
      {"previews", "x [9 10] final=1 checking=1 undo=1"},
      {"request", "counter=7"}}},
    {"after Undo no report is applied, even one as new as the last command",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0"},
      {"previews", "x [8 9 10] final=1 checking=1 undo=0"},
      {"request", "counter=2"},
      {"undo", "x [8 9 10] final=1 checking=1 undo=0 'Nothing to undo'"},
      // The dropped report ended the check: a reply says so.
      {"report @now @twice 10", "x [8 9 10] final=1 checking=0 undo=0 'Nothing to undo'"},
      {"previews", "x [8 9 10] final=1 checking=0 undo=0"},
      {"files", all_files}}},
    {"a file touched after the analysis cancels the move, without a message",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0"},
      {"previews", "x [8 9 10] final=1 checking=1 undo=0"},
      {"request", "counter=2"},
      {"report @touched 10", "x [8 9 10] final=1 checking=0 undo=0"},
      {"files", all_files}}},
    {"an error text stays on the replies that answer no command, until the next command",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"keep #77", "x [10 8 9] final=0 checking=0 undo=0 'Photo no longer available'"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0 'Photo no longer available'"},
      {"previews", "x [8 9 10] final=1 checking=1 undo=0"},
      {"request", "counter=3"},
      {"reject #77", "x [8 9 10] final=1 checking=1 undo=0 'Photo no longer available'"},
      {"report", "-"},
      {"request", "counter=4"},
      {"report", "x [8 9 10] final=1 checking=0 undo=0 'Photo no longer available'"},
      {"previews", "x [8 9 10] final=1 checking=1 undo=0"},
      {"request", "counter=5"},
      {"report 'Cannot read 8.jpg'", "x [8 9 10] final=1 checking=0 undo=0 'Cannot read 8.jpg'"},
      // A report's error comes after the last command's, never in its place.
      {"reject #77", "x [8 9 10] final=1 checking=1 undo=0 'Photo no longer available'"},
      {"request", "counter=6"},
      {"report 'Cannot read 8.jpg'",
       "x [8 9 10] final=1 checking=0 undo=0 'Photo no longer available\nCannot read 8.jpg'"}}},
    {"a folder without photos opened during a check: the dropped report clears the check",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0"},
      {"previews", "x [8 9 10] final=1 checking=1 undo=0"},
      {"request", "counter=2"},
      {"open empty", "empty [] final=0 checking=1 undo=0"},
      {"report 10", "empty [] final=0 checking=0 undo=0"},
      {"probe", "empty [] final=1 checking=0 undo=0"}}},
    {"an Undo while the first probe is out: its rescan is final and the older probe reply is dropped",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0"},
      {"keep 10", "x [8 9] final=1 checking=0 undo=1"},
      {"open x", "x [8 9] final=0 checking=0 undo=1"},
      {"undo", "x [8 9 10] final=1 checking=0 undo=0"},
      {"probe @flush", "-"},
      {"previews", "x [8 9 10] final=1 checking=0 undo=0"},
      {"files", all_files}}},
    {"an Undo with nothing to undo while the first probe is out: the probe's order still arrives",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"undo", "x [10 8 9] final=0 checking=0 undo=0 'Nothing to undo'"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0 'Nothing to undo'"}}},
    {"a photo put back by hand keeps its decision; the other reported photos still move",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0"},
      {"keep 10", "x [8 9] final=1 checking=0 undo=1"},
      {"put-back 10.jpg", ""},
      {"open x", "x [10 8 9] final=0 checking=0 undo=1"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=1"},
      {"previews", "x [8 9 10] final=1 checking=1 undo=1"},
      {"request", "counter=4"},
      {"report 10", "x [8 9 10] final=1 checking=0 undo=1"},
      {"previews", "x [8 9 10] final=1 checking=1 undo=1"},
      {"request", "counter=5"},
      {"report 8 10", "x [9 10] final=1 checking=0 undo=2"},
      {"files", "x/10.jpg x/9.jpg x/rejected/8.jpg y/1.jpg"}}},
    {"a request refused while the previous one still waits is made afresh",
     {{"open x", "x [10 8 9] final=0 checking=0 undo=0"},
      {"probe", "x [8 9 10] final=1 checking=0 undo=0"},
      {"previews", "x [8 9 10] final=1 checking=1 undo=0"},
      {"keep 8", "x [9 10] final=1 checking=1 undo=1"},
      {"report @2", "-"},
      {"request", "counter=2"},
      {"request", "counter=3"},
      {"report 10", "x [9] final=1 checking=0 undo=2"}}},
};

}  // namespace

TEST(EngineLoop, ScriptedSequences) {
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        try {
            ScriptRun().run(script);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(EngineLoop, NoCheckStartsWhileRecoveryIsPendingSoItsInstructionStays) {
    TempDir dir;
    dir.write("x/1.CR2", "raw");
    dir.write("x/1.JPG", "jpeg");
    dir.write("x/2.jpg", "two");
    const auto before = file_contents_below(dir.path());
    // The second file's move fails, and so does the rollback of the first.
    FaultyFileSystem faulty({2, 3});
    const platform::ScopedFileSystem scoped(faulty);
    EngineHarness engine;
    engine.send(OpenCommand{dir / "x"});
    const PhotoId raw_photo = engine.reply().photos.at(0).id;
    engine.answer_probe();
    (void)engine.reply();
    engine.send(PreviewsShownCommand{});
    EXPECT_TRUE(engine.reply().checking_copies);
    DuplicateRequest request = engine.duplicate_request();
    engine.report(DuplicateReport{{}, {}, std::nullopt, request.command_counter});
    EXPECT_FALSE(engine.reply().checking_copies);

    const std::string folder = fs::canonical(dir / "x").string();
    const std::string recovery = "Could not move " + folder + "/1.JPG: Input/output error (os error 5). Recovery pending for " +
                                 folder + "/keep/1.CR2: Input/output error (os error 5). Use Undo to retry.";
    engine.send(SortCommand{false, {raw_photo}});
    const EngineReply sorted = engine.reply();
    EXPECT_EQ(sorted.message, recovery);
    EXPECT_FALSE(sorted.checking_copies);
    engine.send(RotateCommand{true, raw_photo});
    const EngineReply refused = engine.reply();
    EXPECT_EQ(refused.message, "Finish recovery with Undo first.");
    EXPECT_FALSE(refused.checking_copies);
    // Nor after the folder is opened again and shown.
    engine.send(OpenCommand{dir / "x"});
    EXPECT_FALSE(engine.reply().checking_copies);
    engine.answer_probe();
    EXPECT_FALSE(engine.reply().checking_copies);
    engine.send(PreviewsShownCommand{});
    EXPECT_FALSE(engine.reply().checking_copies);
    // No check was asked for, so no report can replace those texts.
    EXPECT_EQ(engine.duplicate_requests->recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))
                  .error(),
              RecvError::empty);

    engine.send(UndoCommand{});
    EXPECT_EQ(engine.reply().message, std::nullopt);
    engine.stop();
    EXPECT_EQ(engine.replies->try_recv().error(), RecvError::disconnected);
    EXPECT_EQ(file_contents_below(dir.path()), before);
}

TEST(EngineLoop, CommandsQueuedWhenTheSenderGoesAreStillAnswered) {
    TempDir dir;
    dir.write("a.jpg");
    EngineHarness engine;
    engine.send(OpenCommand{dir.path()});
    engine.send(RotateCommand{true, 0});
    engine.send(UndoCommand{});
    engine.commands.reset();
    EXPECT_EQ(engine.reply().message, std::nullopt);
    EXPECT_EQ(engine.reply().rotations, (std::vector<std::uint8_t>{1}));
    const EngineReply undone = engine.reply();
    EXPECT_EQ(undone.rotations, (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(undone.undo_depth, 0u);
    // The loop ends by itself, and its end releases the workers' channels.
    EXPECT_EQ(engine.replies->recv_until(std::chrono::steady_clock::now() + patience).error(),
              RecvError::disconnected);
    EXPECT_TRUE(engine.probe_requests->recv().has_value());
    EXPECT_EQ(engine.probe_requests->recv().error(), RecvError::disconnected);
    EXPECT_FALSE(engine.probe_replies->try_send(ProbeReply{}).has_value());
    EXPECT_FALSE(engine.duplicate_reports->try_send(DuplicateReport{}).has_value());
    EXPECT_EQ(engine.repaints, 3);
}

TEST(EngineLoop, TheFirstReplyThatCannotBeDeliveredEndsTheLoop) {
    TempDir dir;
    EngineHarness engine;
    engine.replies.reset();
    engine.send(OpenCommand{dir.path()});
    engine.send(OpenCommand{dir.path()});
    // The first Open asked for its probe before its reply failed; the second was never handled.
    EXPECT_EQ(receive(*engine.probe_requests, "probe request").generation, 1u);
    EXPECT_EQ(engine.probe_requests->recv().error(), RecvError::disconnected);
    EXPECT_EQ(engine.repaints, 0);
}

TEST(EngineLoop, AnswersBeforeAnyFolderAndWithoutWorkers) {
    TempDir dir;
    dir.write("b.jpg");
    dir.write("a.jpg");
    EngineHarness engine;
    engine.send(UndoCommand{});
    const EngineReply first = engine.reply();
    EXPECT_EQ(first.message, "Nothing to undo");
    EXPECT_EQ(first.folder, std::nullopt);
    EXPECT_TRUE(first.photos.empty());
    EXPECT_TRUE(first.final_order);

    // Both workers gone: the Open is still answered, in path order, and nothing else comes.
    engine.probe_requests.reset();
    engine.duplicate_requests.reset();
    engine.send(OpenCommand{dir.path()});
    EXPECT_EQ(engine.reply().photos.size(), 2u);
    engine.send(PreviewsShownCommand{});
    EXPECT_FALSE(engine.reply().final_order);
    engine.stop();
    EXPECT_EQ(engine.replies->try_recv().error(), RecvError::disconnected);
}

// The probe worker answers only the newest of the requests that wait behind the one it probes:
// after quick Opens the engine must still come back to waiting without a deadline, which costs
// an idle window no wake-ups at all.
TEST(EngineLoop, TheIdleWaitComesBackAfterOpensThatOvertookEachOtherAtTheProbeWorker) {
    TempDir dir;
    for (const char* file : {"big/1.jpg", "big/2.jpg", "small/3.jpg", "last/10.jpg", "last/9.jpg"}) dir.write(file);

    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        void release() {
            {
                const std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
        }
    };
    const auto gate = std::make_shared<Gate>();
    // The first photo probed holds the worker until the test lets it go.
    FileProber held = name_time_prober();
    held.capture_time = [gate, read = held.capture_time](const fs::path& file) {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
        return read(file);
    };

    // The replies sent so far at each wait for a command, and whether that wait had a deadline.
    std::mutex waits_mutex;
    std::condition_variable waited;
    std::vector<std::pair<int, bool>> waits;
    EngineHarness engine([&](bool timed) {
        const std::lock_guard lock(waits_mutex);
        waits.emplace_back(engine.repaints.load(), timed);
        waited.notify_all();
    });
    std::thread worker(probe_worker_loop, std::move(*engine.probe_requests), std::move(*engine.probe_replies),
                       held);
    // Also when an assertion ends the test early: the worker is let go, and ends with the engine.
    struct Finish {
        Gate& gate;
        EngineHarness& engine;
        std::thread& worker;
        ~Finish() {
            gate.release();
            engine.stop();
            worker.join();
        }
    } const finish{*gate, engine, worker};

    engine.send(OpenCommand{dir / "big"});
    engine.reply();
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, patience, [&] { return gate->entered; }));
    }
    engine.send(OpenCommand{dir / "small"});
    engine.reply();
    engine.send(OpenCommand{dir / "last"});
    engine.reply();
    gate->release();

    // The reply to the first request is stale and dropped; the one to the last brings the order.
    const EngineReply ordered = engine.reply();
    EXPECT_TRUE(ordered.final_order);
    EXPECT_EQ(ordered.folder, fs::canonical(dir / "last"));
    ASSERT_EQ(ordered.photos.size(), 2u);
    EXPECT_EQ(ordered.photos[0].files.front().filename(), "9.jpg");
    {
        std::unique_lock lock(waits_mutex);
        ASSERT_TRUE(waited.wait_for(lock, patience, [&] { return !waits.empty() && waits.back().first == 4; }));
        const auto first_after = std::ranges::find(waits, 4, &std::pair<int, bool>::first);
        EXPECT_FALSE(first_after->second) << "the engine still polls after the last probe reply";
        EXPECT_EQ(std::count_if(first_after, waits.end(), [](const auto& wait) { return wait.second; }), 0);
    }
}
