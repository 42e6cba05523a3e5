#include "engine/probe_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/catalog.hpp"
#include "image/metadata.hpp"
#include "support/fake_prober.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;

namespace {

PhotoGroup group(std::vector<fs::path> files) { return PhotoGroup{std::move(files), 0, 1.5f}; }

// Capture time from the file name; aspect ratio from a table by file name. Every call is logged as "time NAME" or "aspect NAME".
struct LoggingProber {
    std::map<std::string, float> aspects;
    std::vector<std::string> log;

    FileProber prober() {
        return FileProber{
            [this](const fs::path& path) -> std::int64_t {
                log.push_back("time " + path.filename().string());
                return tolvanex::testing::time_from_name(path);
            },
            [this](const fs::path& path) -> std::optional<float> {
                log.push_back("aspect " + path.filename().string());
                const auto found = aspects.find(path.filename().string());
                if (found == aspects.end()) return std::nullopt;
                return found->second;
            }, nullptr};
    }
};

}  // namespace

TEST(PhotoProbe, TimeFromTheFirstFileAspectFromThePrimaryFileWithoutRawPreference) {
    LoggingProber fake;
    fake.aspects = {{"5.JPG", 0.75f}, {"6.CR2", 2.0f}, {"7.png", 1.25f}};
    const std::vector<PhotoGroup> photos = {
        group({"/p/5.CR2", "/p/5.JPG"}),  // raw with JPEG: the aspect comes from the JPEG
        group({"/p/6.CR2", "/p/6.DNG"}),  // raw only: from its first file
        group({}),                        // no files: no probe, no gap
        group({"/p/7.png"}),
        group({"/p/x.gif"}),  // no ratio: 1.5
    };
    const std::vector<PhotoProbe> probes = collect_photo_probes(photos, fake.prober());
    ASSERT_EQ(probes.size(), 4u);
    const struct {
        const char* path;
        std::int64_t time;
        float aspect;
    } expected[] = {{"/p/5.CR2", 5, 0.75f}, {"/p/6.CR2", 6, 2.0f}, {"/p/7.png", 7, 1.25f}, {"/p/x.gif", -1, 1.5f}};
    for (std::size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i].path, expected[i].path);
        EXPECT_EQ(probes[i].capture_time, expected[i].time);
        EXPECT_EQ(probes[i].aspect, expected[i].aspect);
    }
    EXPECT_EQ(fake.log, (std::vector<std::string>{"time 5.CR2", "aspect 5.JPG", "time 6.CR2", "aspect 6.CR2",
                                                  "time 7.png", "aspect 7.png", "time x.gif", "aspect x.gif"}));
    EXPECT_EQ(photo_probe_step(group({}), fake.prober()), std::nullopt);
}

// A raw+JPEG pair of a current Canon camera: the CR3 is an ISO-BMFF container, in which no date
// is read, while the JPEG beside it carries the camera's DateTimeOriginal. The pair is ordered by
// that date, not by the raw's modification time; a photo without any date falls back to its
// first file's modification time.
TEST(PhotoProbe, TimeFromTheFirstFileThatHoldsADate) {
    tolvanex::testing::TempDir dir;
    const auto iso_box = [](const std::string& type, const std::string& body) {
        const auto size = static_cast<std::uint32_t>(8 + body.size());
        return std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)} + type + body;
    };
    const std::string cr3 = iso_box("ftyp", std::string("crx \0\0\0\1crx isom", 16)) +
                            iso_box("moov", iso_box("uuid", std::string(16, '\x85') + std::string(64, '\0'))) +
                            iso_box("mdat", std::string(512, '\x5a'));
    const std::string dated = tolvanex::testing::flat_jpeg_bytes(
        64, 48, tolvanex::testing::exif_block({std::nullopt, "2021:06:05 14:30:00", std::nullopt, false}));
    const fs::path raw = dir.write("IMG_0001.CR3", cr3);
    const fs::path jpeg = dir.write("IMG_0001.JPG", dated);
    const fs::path lone = dir.write("IMG_0002.CR3", cr3);
    const fs::path lone_jpeg = dir.write("IMG_0002.JPG", tolvanex::testing::flat_jpeg_bytes(64, 48));
    const auto modified = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const fs::path& file : {raw, jpeg, lone, lone_jpeg}) fs::last_write_time(file, modified);
    fs::last_write_time(raw, fs::file_time_type::clock::now());
    fs::last_write_time(lone_jpeg, modified + std::chrono::hours(24));
    const FileProber metadata{capture_date, probe_aspect, nullptr};

    const auto pair = photo_probe_step(group({raw, jpeg}), metadata);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->path, raw);
    EXPECT_EQ(pair->capture_time, 1622903400);  // 2021-06-05 14:30:00 UTC
    const auto undated = photo_probe_step(group({lone, lone_jpeg}), metadata);
    ASSERT_TRUE(undated);
    EXPECT_EQ(undated->capture_time, modification_time(lone));
    EXPECT_NE(modification_time(lone), modification_time(lone_jpeg));
}

TEST(ProbeWorker, AnswersOnlyTheNewestOfTheRequestsQueuedDuringARun) {
    auto requests = unbounded_channel<ProbeRequest>();
    auto replies = bounded_channel<ProbeReply>(1);

    // The first run stops in its first probe until the test has queued three more requests.
    std::promise<void> entered, release;
    std::mutex mutex;
    std::vector<std::string> probed;
    FileProber prober{[&](const fs::path& path) -> std::int64_t {
                          {
                              std::lock_guard lock(mutex);
                              probed.push_back(path.filename().string());
                          }
                          if (path.filename() == "first.jpg") {
                              entered.set_value();
                              release.get_future().wait();
                          }
                          return 0;
                      },
                      [](const fs::path&) -> std::optional<float> { return 2.0f; }, nullptr};
    std::thread worker(probe_worker_loop, std::move(requests.receiver), std::move(replies.sender), prober);

    ASSERT_TRUE(requests.sender.send(ProbeRequest{{group({"/f/first.jpg"})}, 1}));
    entered.get_future().wait();
    for (std::uint64_t generation : {2, 3}) {
        ASSERT_TRUE(requests.sender.send(ProbeRequest{{group({"/f/skipped.jpg"})}, generation}));
    }
    ASSERT_TRUE(requests.sender.send(ProbeRequest{{group({"/f/a.jpg"}), group({"/f/b.jpg"})}, 4}));
    release.set_value();

    auto stale = replies.receiver.recv();  // a run, once started, is finished and answered
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->generation, 1u);
    ASSERT_EQ(stale->probes.size(), 1u);
    auto newest = replies.receiver.recv();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->generation, 4u);
    ASSERT_EQ(newest->probes.size(), 2u);
    EXPECT_EQ(newest->probes[1].path, "/f/b.jpg");
    EXPECT_EQ(newest->probes[1].aspect, 2.0f);

    // An empty listing still gets its reply.
    ASSERT_TRUE(requests.sender.send(ProbeRequest{{}, 5}));
    auto empty = replies.receiver.recv();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->generation, 5u);
    EXPECT_TRUE(empty->probes.empty());

    // The engine going away ends the worker, which releases its reply sender.
    { auto gone = std::move(requests.sender); }
    EXPECT_EQ(replies.receiver.recv().error(), RecvError::disconnected);
    worker.join();
    EXPECT_EQ(probed, (std::vector<std::string>{"first.jpg", "a.jpg", "b.jpg"}));
}

TEST(ProbeWorker, EndsWhenItsReplyCannotBeDelivered) {
    auto requests = unbounded_channel<ProbeRequest>();
    auto replies = bounded_channel<ProbeReply>(1);
    LoggingProber fake;
    std::thread worker(probe_worker_loop, std::move(requests.receiver), std::move(replies.sender), fake.prober());
    { auto gone = std::move(replies.receiver); }
    ASSERT_TRUE(requests.sender.send(ProbeRequest{{group({"/f/1.jpg"})}, 1}));
    worker.join();  // returns only because the failed send ended the loop
    EXPECT_FALSE(requests.sender.try_send(ProbeRequest{}).has_value());
}

// A folder as a camera and a card reader leave it: capture times out of name order, raw+JPEG
// pairs, portrait photos, and beside them a cut-off JPEG, an empty file and a text file named as
// a photo. Measured several at a time, it gives exactly the probes of one file after another.
TEST(PhotoProbe, SeveralReadersGiveTheProbesOfOneReaderInTheSameOrder) {
    using tolvanex::testing::exif_block;
    using tolvanex::testing::flat_jpeg_bytes;
    tolvanex::testing::TempDir dir;
    for (int i = 0; i < 60; ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "2022:03:%02d 10:%02d:00", 1 + (59 - i) % 28, i % 60);
        const std::uint16_t orientation = i % 3 == 0 ? 6 : 1;
        const std::string jpeg =
            flat_jpeg_bytes(48, 32, exif_block({orientation, i % 10 == 9 ? std::nullopt : std::optional(date), std::nullopt, false}));
        const std::string name = "IMG_" + std::to_string(1000 + i);
        dir.write(name + ".JPG", jpeg);
        if (i % 4 == 0) dir.write(name + ".CR2", "raw without a date");
        if (i % 7 == 0) dir.write("CUT_" + std::to_string(i) + ".jpg", jpeg.substr(0, jpeg.size() / 3));
        if (i % 11 == 0) dir.write("EMPTY_" + std::to_string(i) + ".jpg", "");
        if (i % 13 == 0) dir.write("TEXT_" + std::to_string(i) + ".jpg", "not a photo at all");
    }
    const auto listing = scan_folder(dir.path());
    ASSERT_TRUE(listing);
    const FileProber serial{capture_date, probe_aspect, nullptr};
    FileProber parallel = serial;
    parallel.readers = [](const fs::path&) -> std::size_t { return 8; };
    const auto one = collect_photo_probes(*listing, serial);
    const auto several = collect_photo_probes(*listing, parallel);
    ASSERT_EQ(one.size(), listing->size());
    ASSERT_EQ(several.size(), one.size());
    std::size_t portrait = 0;
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(several[i].path, (*listing)[i].files.front());
        EXPECT_EQ(several[i].path, one[i].path);
        EXPECT_EQ(several[i].capture_time, one[i].capture_time) << one[i].path;
        EXPECT_EQ(several[i].aspect, one[i].aspect) << one[i].path;
        portrait += one[i].aspect < 1.0f;
    }
    EXPECT_EQ(portrait, 20u);
}

// On a cold disk each file's first read waits for the device: the probe keeps several reads in
// flight, as many as the folder's readers say, and never more.
TEST(PhotoProbe, MeasuresAsManyPhotosAtOnceAsTheFolderTakes) {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t in_flight = 0;
    std::size_t most = 0;
    std::vector<fs::path> readers_asked;
    constexpr std::size_t readers = 4;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    FileProber prober{[&](const fs::path&) -> std::int64_t {
                          std::unique_lock lock(mutex);
                          most = std::max(most, ++in_flight);
                          changed.notify_all();
                          // Each read waits until all four are under way: one reader alone gives up after a while.
                          changed.wait_until(lock, give_up, [&] { return most >= readers; });
                          --in_flight;
                          return 0;
                      },
                      [](const fs::path&) -> std::optional<float> { return std::nullopt; }, nullptr,
                      [&](const fs::path& folder) {
                          const std::lock_guard lock(mutex);
                          readers_asked.push_back(folder);
                          return readers;
                      }};
    std::vector<PhotoGroup> photos;
    for (int i = 0; i < 12; ++i) photos.push_back(group({"/cold/" + std::to_string(i) + ".jpg"}));
    EXPECT_EQ(collect_photo_probes(photos, prober).size(), 12u);
    EXPECT_EQ(most, readers);
    EXPECT_EQ(readers_asked, (std::vector<fs::path>{"/cold"}));
}
