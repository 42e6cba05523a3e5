// The engine's commands over a generated folder of 10,000 entries (3,000 raw+JPEG pairs and 4,000
// single JPEGs: 7,000 photos), measured through spawn_engine_threads as the time from sending a
// command to the reply it waits for: Open (first reply, against scan_folder alone in the same run,
// and the final order), re-opening the folder, Keep of one photo, and its Undo; then Keep of all
// 7,000 photos at once, and its Undo; last, Keep of all photos of a folder of 20,000 (10,000
// raw+JPEG pairs and 10,000 single JPEGs), and its Undo. The data folder (where each batch notes
// its moves) lies beside the photos, on the same disk.
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_jpeg.hpp"
#include "engine/catalog.hpp"
#include "engine/engine.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rounds = 15;

// `pairs` raw+JPEG pairs and `singles` single JPEGs.
void write_folder(const fs::path& folder, int pairs, int singles) {
    std::vector<unsigned char> rgb(160 * 120 * 3, 0x80);
    const std::string jpeg = bench::encode_jpeg(rgb, 160, 120, 80);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    for (int i = 0; i < pairs; ++i) {
        write("DSC_" + std::to_string(i) + ".NEF", "raw " + std::to_string(i));
        write("DSC_" + std::to_string(i) + ".JPG", jpeg);
    }
    for (int i = 0; i < singles; ++i) write("IMG_" + std::to_string(i) + ".jpg", jpeg);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    const char* what;
    const char* unit;
    std::vector<double> values;
    void print() {
        std::sort(values.begin(), values.end());
        std::printf("%-44s median %8.2f %s  min %8.2f  max %8.2f  (%zu runs)\n", what, values[values.size() / 2], unit,
                    values.front(), values.back(), values.size());
    }
};

class Engine {
public:
    Engine() : link_(tolvanex::spawn_engine_threads(tolvanex::RepaintCallback([] {}))) {}

    // Sends the command and gives the time until the first reply that `done` accepts.
    template <class Done>
    double timed(tolvanex::EngineCommand command, Done done, tolvanex::EngineReply* last = nullptr) {
        const auto start = Clock::now();
        if (!link_.commands.send(std::move(command))) std::abort();
        return wait(start, done, last);
    }

    // The time from `start` until the first reply that `done` accepts.
    template <class Done>
    double wait(Clock::time_point start, Done done, tolvanex::EngineReply* last = nullptr) {
        for (;;) {
            auto reply = link_.replies.recv();
            if (!reply) std::abort();
            if (done(*reply)) {
                const double ms = ms_since(start);
                if (last) *last = std::move(*reply);
                return ms;
            }
        }
    }

private:
    tolvanex::EngineLink link_;
};

}  // namespace

int main() {
    const tolvanex::testing::TempDir dir;
    setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
    const fs::path folder = dir / "photos";
    fs::create_directory(folder);
    write_folder(folder, 3000, 4000);
    const fs::path large = dir / "large";
    fs::create_directory(large);
    write_folder(large, 10000, 10000);
    // Results are remembered only for files that have not changed for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    Figures scan{"scan_folder alone", "ms", {}};
    Figures open_first{"Open: first reply", "ms", {}};
    Figures ratio{"Open: first reply against scan_folder", "%", {}};
    Figures open_final{"Open of a folder opened before: final order", "ms", {}};
    Figures keep{"Keep of one photo", "ms", {}};
    Figures undo{"Undo of that keep", "ms", {}};

    Engine engine;
    const auto any = [](const tolvanex::EngineReply&) { return true; };
    const auto final_order = [](const tolvanex::EngineReply& reply) { return reply.final_order; };
    // The first Open probes every file; its final order is not part of the figures.
    tolvanex::EngineReply reply;
    const double first_final = engine.timed(tolvanex::OpenCommand{folder}, final_order, &reply);
    std::printf("first Open of the folder, final order: %.1f ms (%zu photos)\n", first_final, reply.photos.size());

    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        auto listing = tolvanex::scan_folder(folder);
        const double scan_ms = ms_since(start);
        if (!listing || listing->size() != 7000) std::abort();
        scan.values.push_back(scan_ms);

        // The first reply and the final order of the same Open.
        const auto open_start = Clock::now();
        const double first = engine.timed(tolvanex::OpenCommand{folder}, any, &reply);
        if (reply.final_order || reply.photos.size() != 7000) std::abort();
        engine.wait(open_start, final_order, &reply);
        open_first.values.push_back(first);
        ratio.values.push_back(100.0 * first / scan_ms);
        open_final.values.push_back(ms_since(open_start));

        const tolvanex::PhotoId id = reply.photos[reply.photos.size() / 2].id;
        keep.values.push_back(engine.timed(tolvanex::SortCommand{false, {id}}, any, &reply));
        if (reply.message || reply.photos.size() != 6999) std::abort();
        undo.values.push_back(engine.timed(tolvanex::UndoCommand{}, any, &reply));
        if (reply.message || reply.photos.size() != 7000) std::abort();
    }
    // Every listed photo kept at once and put back, five times.
    const auto keep_all_and_undo = [&](Figures& kept, Figures& undone) {
        const std::size_t count = reply.photos.size();
        for (int round = 0; round < 5; ++round) {
            std::vector<tolvanex::PhotoId> ids;
            for (const tolvanex::PhotoGroup& photo : reply.photos) ids.push_back(photo.id);
            kept.values.push_back(engine.timed(tolvanex::SortCommand{false, ids}, any, &reply));
            if (reply.message || !reply.photos.empty()) std::abort();
            undone.values.push_back(engine.timed(tolvanex::UndoCommand{}, any, &reply));
            if (reply.message || reply.photos.size() != count) std::abort();
        }
    };
    // A whole folder: 10,000 moves each way.
    Figures keep_all{"Keep of all 7,000 photos", "ms", {}};
    Figures undo_all{"Undo of that keep", "ms", {}};
    keep_all_and_undo(keep_all, undo_all);
    // 20,000 photos: 30,000 moves each way.
    Figures keep_large{"Keep of all 20,000 photos", "ms", {}};
    Figures undo_large{"Undo of that keep", "ms", {}};
    engine.timed(tolvanex::OpenCommand{large}, final_order, &reply);
    if (reply.photos.size() != 20000) std::abort();
    keep_all_and_undo(keep_large, undo_large);
    for (Figures* figures :
         {&scan, &open_first, &ratio, &open_final, &keep, &undo, &keep_all, &undo_all, &keep_large, &undo_large}) {
        figures->print();
    }
    return 0;
}
