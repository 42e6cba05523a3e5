/*
 * Checks duplicate_worker_loop, which takes DuplicateRequest values from one bounded channel and
 * answers each with a DuplicateReport on another, carrying back the request's counter. The Worker
 * helper runs the loop on its own thread and keeps the engine's ends of both channels. Its
 * optional after_analysis hook is passed to the loop and lets a case change files at that point. A
 * report either names photos to move aside, with the fingerprint of every listed file, or carries
 * a message and nothing to move.
 */
#include "engine/duplicate_worker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "engine/catalog.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::TempDir;

namespace {

// A duplicate worker on its own thread, with the engine's ends of its two channels.
class Worker {
public:
    explicit Worker(std::function<void()> after_analysis = {}) {
        // With room for one request, a second send waits until the worker has taken the first,
        // which AnswersEveryRequestInOrder relies on.
        auto request_channel = bounded_channel<DuplicateRequest>(1);
        auto report_channel = bounded_channel<DuplicateReport>(1);
        requests_.emplace(std::move(request_channel.sender));
        reports_.emplace(std::move(report_channel.receiver));
        thread_ = std::thread(duplicate_worker_loop, std::move(request_channel.receiver),
                              std::move(report_channel.sender), std::move(after_analysis));
    }
    ~Worker() {
        // Resetting the sender closes the request channel first; the worker waits on that channel,
        // so joining first would not return.
        requests_.reset();
        thread_.join();
    }

    void send(std::vector<PhotoGroup> photos, std::uint64_t counter) {
        ASSERT_TRUE(requests_->send(DuplicateRequest{std::move(photos), counter}).has_value());
    }
    DuplicateReport report() {
        auto report = reports_->recv();
        EXPECT_TRUE(report.has_value());
        // A missing report is already recorded as a failure; an empty report is returned so the
        // caller's checks can still run.
        return report ? std::move(*report) : DuplicateReport{};
    }
    DuplicateReport ask(std::vector<PhotoGroup> photos, std::uint64_t counter = 7) {
        send(std::move(photos), counter);
        return report();
    }

private:
    std::optional<Sender<DuplicateRequest>> requests_;
    std::optional<Receiver<DuplicateReport>> reports_;
    std::thread thread_;
};

std::vector<PhotoGroup> listing(const TempDir& dir) {
    auto photos = scan_folder(dir.path());
    EXPECT_TRUE(photos.has_value());
    // A failed scan gives an empty listing after the failure is recorded.
    return photos.value_or(std::vector<PhotoGroup>{});
}

void expect_no_move(const DuplicateReport& report) {
    EXPECT_TRUE(report.ids.empty());
    EXPECT_TRUE(report.fingerprints.empty());
}

}  // namespace

TEST(DuplicateWorker, ReportsNothingWithoutCopies) {
    TempDir dir;
    dir.write("a.jpg", "one");
    dir.write("b.jpg", "two");
    dir.write("c.png", "one");
    Worker worker;
    // c.png holds the same bytes as a.jpg but is not its copy because the extensions differ. So
    // both this listing and the empty one give no move and no message, each with the counter 41.
    for (const auto& photos : {listing(dir), std::vector<PhotoGroup>{}}) {
        const DuplicateReport report = worker.ask(photos, 41);
        expect_no_move(report);
        EXPECT_EQ(report.message, std::nullopt);
        EXPECT_EQ(report.command_counter, 41u);
    }
}

TEST(DuplicateWorker, ReportsCopiesWithTheFingerprintOfEveryListedFile) {
    TempDir dir;
    dir.write("IMG_1.CR2", "raw");
    dir.write("IMG_1.JPG", "jpeg");
    dir.write("IMG_1 (2).CR2", "raw");
    dir.write("IMG_1 (2).JPG", "jpeg");
    dir.write("IMG_1 (3).JPG", "jpeg");
    dir.write("other.png", "png");
    dir.write("x.png", "png");
    const auto photos = listing(dir);
    // 0 [IMG_1 (2).CR2, IMG_1 (2).JPG], 1 IMG_1 (3).JPG, 2 [IMG_1.CR2, IMG_1.JPG], 3 other.png, 4 x.png
    ASSERT_EQ(photos.size(), 5u);

    Worker worker;
    const DuplicateReport report = worker.ask(photos);
    // Photo 0 matches photo 2 file by file and has the longer stem, and other.png matches x.png
    // with the longer stem. Photo 1, a lone JPEG, has no match among the raw+JPEG pairs.
    EXPECT_EQ(report.ids, (std::vector<PhotoId>{0, 3}));
    EXPECT_EQ(report.message, std::nullopt);
    EXPECT_EQ(report.command_counter, 7u);
    std::vector<FileFingerprint> expected;
    for (const PhotoGroup& photo : photos) {
        // The expected fingerprints run photo by photo and file by file in listing order, which
        // the report must follow.
        for (const fs::path& file : photo.files) expected.push_back(file_fingerprint(file).value());
    }
    ASSERT_EQ(report.fingerprints.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(report.fingerprints[i].path, expected[i].path);
        EXPECT_TRUE(report.fingerprints[i].same_file_state(expected[i])) << expected[i].path;
    }
}

TEST(DuplicateWorker, AFileGoneBeforeTheAnalysisGivesItsMetadataErrorNamingIt) {
    TempDir dir;
    dir.write("a.jpg", "same");
    dir.write("b.jpg", "same");
    dir.write("c.jpg", "gone");
    const auto photos = listing(dir);
    fs::remove(dir / "c.jpg");
    Worker worker;
    const DuplicateReport report = worker.ask(photos);
    expect_no_move(report);
    // Although a.jpg and b.jpg are copies, the missing c.jpg fails the whole analysis, so nothing
    // is moved.
    EXPECT_EQ(report.message, (dir / "c.jpg").string() + ": No such file or directory (os error 2)");
}

TEST(DuplicateWorker, AnAnalysisErrorBecomesTheMessage) {
    TempDir dir;
    dir.write("a.jpg");
    dir.write("b.jpg");
    const auto photos = listing(dir);
    fs::remove(dir / "b.jpg");
    // A FIFO now stands where b.jpg was listed, and reading it gives the not-a-regular-file
    // message.
    ASSERT_EQ(mkfifo((dir / "b.jpg").c_str(), 0644), 0);
    Worker worker;
    const DuplicateReport report = worker.ask(photos);
    expect_no_move(report);
    EXPECT_EQ(report.message, (dir / "b.jpg").string() + " is not a regular file");
}

TEST(DuplicateWorker, AFileChangedDuringTheAnalysisCancelsTheMove) {
    const struct {
        const char* what;
        std::function<void(const TempDir&)> change;
    } cases[] = {
        {"the copy grew", [](const TempDir& dir) { std::ofstream(dir / "b.jpg", std::ios::app) << "+"; }},
        {"another photo's last write moved",
         [](const TempDir& dir) {
             fs::last_write_time(dir / "c.png", fs::last_write_time(dir / "c.png") + std::chrono::seconds(1));
         }},
        {"the kept photo vanished", [](const TempDir& dir) { fs::remove(dir / "a.jpg"); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("a.jpg", "same");
        dir.write("b.jpg", "same");
        dir.write("c.png", "other");
        // The hook runs after the files were analysed, so each change lands after that analysis;
        // the report then carries files_changed_text and nothing to move.
        Worker worker([&] { c.change(dir); });
        const DuplicateReport report = worker.ask(listing(dir), 3);
        expect_no_move(report);
        EXPECT_EQ(report.message, files_changed_text) << c.what;
        EXPECT_EQ(report.command_counter, 3u) << c.what;
    }
}

TEST(DuplicateWorker, AnswersEveryRequestInOrder) {
    TempDir dir;
    dir.write("a.jpg", "same");
    dir.write("b.jpg", "same");
    Worker worker;
    worker.send(listing(dir), 1);
    worker.send({}, 2);  // waits until the worker has taken the first
    const DuplicateReport first = worker.report();
    const DuplicateReport second = worker.report();
    EXPECT_EQ(first.command_counter, 1u);
    // b.jpg, id 1, is set aside because the stems a and b are equally long and a comes first.
    EXPECT_EQ(first.ids, std::vector<PhotoId>{1});
    EXPECT_EQ(second.command_counter, 2u);
    EXPECT_TRUE(second.ids.empty());
}

TEST(DuplicateWorker, EndsWhenTheEngineIsGone) {
    {
        Worker worker;  // the destructor closes the request channel and joins the waiting worker
    }
    TempDir dir;
    dir.write("a.jpg", "same");
    dir.write("b.jpg", "same");
    auto request_channel = bounded_channel<DuplicateRequest>(1);
    auto report_channel = bounded_channel<DuplicateReport>(1);
    std::thread thread(duplicate_worker_loop, std::move(request_channel.receiver), std::move(report_channel.sender),
                       std::function<void()>{});
    {
        // Dropping the report receiver before any request leaves the worker no one to answer.
        const Receiver<DuplicateReport> gone = std::move(report_channel.receiver);
    }
    ASSERT_TRUE(request_channel.sender.send(DuplicateRequest{listing(dir), 1}).has_value());
    // The request sender is still held: only the failed report send can end the worker.
    thread.join();
    // Once the worker has ended, its request receiver is gone too, so a further send fails.
    EXPECT_FALSE(request_channel.sender.send(DuplicateRequest{}).has_value());
}
