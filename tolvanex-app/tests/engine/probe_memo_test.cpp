/*
 * Checks that ProbeMemo, shared through a FileProber, lets collect_photo_probes skip photos whose
 * files are unchanged while giving exactly what a prober without a memo gives. CountingProber
 * counts each read by file name and kind, so tests see which files were read again, while
 * photos_measured counts photos measured through the memo. A rewrite, even keeping size and write
 * time, or a file joining a photo brings remeasuring; so does a file changed too recently or a
 * photo dropped from a listing. Large listings and several readers must keep the same results and
 * measure each photo once.
 */
#include "engine/probe_memo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/catalog.hpp"
#include "engine/probe_worker.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::TempDir;

namespace {

// A prober that reads its answers from the files (capture time: the file's length; aspect: its
// first byte, "w" wide, "t" tall) and counts every file it reads, also from several threads.
struct CountingProber {
    // Shared so that every copy of the lambdas, on any reader thread, adds to one map under one
    // mutex.
    std::shared_ptr<std::map<std::string, int>> reads = std::make_shared<std::map<std::string, int>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    FileProber prober(std::shared_ptr<ProbeMemo> memo) const {
        const auto count = [reads = reads, mutex = mutex](const fs::path& path, const char* what) {
            const std::lock_guard lock(*mutex);
            ++(*reads)[path.filename().string() + what];
        };
        return FileProber{[count](const fs::path& path) -> std::int64_t {
                              count(path, " time");
                              // The capture time is the file's length, so it changes only when the
                              // length does.
                              return static_cast<std::int64_t>(fs::file_size(path));
                          },
                          [count](const fs::path& path) -> std::optional<float> {
                              count(path, " aspect");
                              std::ifstream in(path);
                              const int first = in.get();
                              if (first == 'w') return 2.0f;
                              if (first == 't') return 0.5f;
                              // Any other first byte, or an empty file, gives no aspect.
                              return std::nullopt;
                          },
                          std::move(memo)};
    }
};

// Each probe as name=time/aspect, so the results of two probers compare as one string.
std::string text(const std::vector<PhotoProbe>& probes) {
    std::string result;
    for (const PhotoProbe& probe : probes) {
        result += probe.path.filename().string() + "=" + std::to_string(probe.capture_time) + "/" +
                  std::to_string(probe.aspect) + " ";
    }
    return result;
}

}  // namespace

TEST(ProbeMemo, GivesWhatAFreshProbeGivesAndReadsOnlyChangedPhotosAgain) {
    TempDir dir;
    dir.write("a.CR2", "raw");
    dir.write("a.JPG", "wide");
    dir.write("b.png", "tall");
    dir.write("c.jpg", "plain");
    const auto listing = [&] { return *scan_folder(dir.path()); };
    const CountingProber counting;
    // With a zero threshold, files written just now may still be remembered.
    const auto memo = std::make_shared<ProbeMemo>(std::chrono::seconds(0));
    const FileProber remembering = counting.prober(memo);
    // No memo: this prober measures every photo on every pass.
    const FileProber fresh = CountingProber().prober(nullptr);

    const auto first = collect_photo_probes(listing(), remembering);
    EXPECT_EQ(text(first), text(collect_photo_probes(listing(), fresh)));
    // Three photos: a (CR2 with JPG), b and c.
    EXPECT_EQ(memo->photos_measured(), 3u);
    EXPECT_EQ(text(collect_photo_probes(listing(), remembering)), text(first));
    // The second pass measured nothing new.
    EXPECT_EQ(memo->photos_measured(), 3u);

    // A rewrite of the file that gives the aspect ratio (same size, even with its old last-write
    // time put back) and a file that joins a photo are measured again; nothing else is.
    const auto modified = fs::last_write_time(dir / "a.JPG");
    dir.write("a.JPG", "tall");
    fs::last_write_time(dir / "a.JPG", modified);
    dir.write("c.CR2", "raw");
    const auto changed = collect_photo_probes(listing(), remembering);
    EXPECT_EQ(text(changed), text(collect_photo_probes(listing(), fresh)));
    EXPECT_NE(text(changed), text(first));
    // a and c were measured again: 3 + 2 = 5.
    EXPECT_EQ(memo->photos_measured(), 5u);
    // Across all passes, the remembering prober read b's aspect only once.
    EXPECT_EQ((*counting.reads)["b.png aspect"], 1);

    // A photo no longer listed is forgotten.
    collect_photo_probes({listing().front()}, remembering);
    (void)collect_photo_probes(listing(), remembering);
    // The pass with only the first photo forgot the other two, so the full pass measures them
    // again: 5 + 2 = 7.
    EXPECT_EQ(memo->photos_measured(), 7u);
}

TEST(ProbeMemo, AFileChangedTooRecentlyIsReadEveryTime) {
    TempDir dir;
    dir.write("a.jpg", "wide");
    const CountingProber counting;
    const auto memo = std::make_shared<ProbeMemo>(std::chrono::hours(1));
    const FileProber remembering = counting.prober(memo);
    for (int pass = 0; pass < 2; ++pass) (void)collect_photo_probes(*scan_folder(dir.path()), remembering);
    // An hour's threshold treats the just-written file as too recent, so each of the two passes
    // measures it.
    EXPECT_EQ(memo->photos_measured(), 2u);
    EXPECT_EQ((*counting.reads)["a.jpg time"], 2);
}

TEST(ProbeMemo, AListingOfThousandsIsReadInSlicesWithTheSameResults) {
    TempDir dir;
    // Lengths and first letters vary, so times and aspects differ between photos.
    for (int i = 0; i < 2500; ++i) dir.write("IMG_" + std::to_string(i) + ".jpg", std::string(i % 7 + 1, i % 2 ? 'w' : 't'));
    const auto listing = *scan_folder(dir.path());
    const auto memo = std::make_shared<ProbeMemo>(std::chrono::seconds(0));
    const FileProber remembering = CountingProber().prober(memo);
    const std::string fresh = text(collect_photo_probes(listing, CountingProber().prober(nullptr)));
    EXPECT_EQ(text(collect_photo_probes(listing, remembering)), fresh);
    EXPECT_EQ(text(collect_photo_probes(listing, remembering)), fresh);
    // Each of the 2500 photos was measured once; the second pass measured none.
    EXPECT_EQ(memo->photos_measured(), 2500u);
}

TEST(ProbeMemo, SeveralReadersGiveTheSameProbesAndMeasureEachPhotoOnce) {
    TempDir dir;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "IMG_" + std::to_string(i);
        dir.write(name + ".jpg", std::string(i % 5 + 1, i % 3 ? 'w' : 't'));
        // Every fourth photo also gets a raw file, giving photos of two files.
        if (i % 4 == 0) dir.write(name + ".CR2", "raw");
    }
    const auto listing = *scan_folder(dir.path());
    const auto memo = std::make_shared<ProbeMemo>(std::chrono::seconds(0));
    const CountingProber counting;
    FileProber remembering = counting.prober(memo);
    // readers gives 8 for any path, so collection may use eight readers.
    remembering.readers = [](const fs::path&) -> std::size_t { return 8; };
    const std::string fresh = text(collect_photo_probes(listing, CountingProber().prober(nullptr)));
    EXPECT_EQ(text(collect_photo_probes(listing, remembering)), fresh);
    EXPECT_EQ(text(collect_photo_probes(listing, remembering)), fresh);
    EXPECT_EQ(memo->photos_measured(), 300u);
    // Each file was read once per kind over both passes and all readers.
    for (const auto& [what, reads] : *counting.reads) EXPECT_EQ(reads, 1) << what;
}
