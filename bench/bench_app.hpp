#pragma once
// The benchmarks that run the real App in a window: their folders of camera-like JPEGs and the
// window they run in.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "bench_jpeg.hpp"
#include "window/run_window.hpp"

namespace bench {

namespace fs = std::filesystem;

// `count` photos of `width` x `height` named `prefix`1000 and on (capture times, every fourth one
// turned by Orientation 6), made by several threads at once in the temporary folder `folder_name`;
// kept when a complete set is there already.
inline std::vector<fs::path> camera_folder(const std::string& folder_name, const std::string& prefix, int count,
                                           int width = 6000, int height = 4000) {
    const fs::path folder = fs::temp_directory_path() / folder_name;
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) files.push_back(folder / (prefix + std::to_string(1000 + i) + ".JPG"));
    // Only the photos missing from an earlier run are made: the large folders take minutes.
    std::vector<int> missing;
    for (int i = 0; i < count; ++i) {
        if (!fs::exists(files[static_cast<std::size_t>(i)])) missing.push_back(i);
    }
    if (missing.empty()) return files;
    fs::create_directories(folder);
    std::printf("making %zu photos of %d x %d in %s\n", missing.size(), width, height, folder.c_str());
    std::vector<std::thread> makers;
    const int threads = 3;
    for (int t = 0; t < threads; ++t) {
        makers.emplace_back([&, t] {
            for (std::size_t m = static_cast<std::size_t>(t); m < missing.size(); m += threads) {
                const int i = missing[m];
                std::string bytes = camera_jpeg(static_cast<unsigned>(i), width, height);
                bytes.insert(2, camera_exif(i, 2000));
                const fs::path part = files[static_cast<std::size_t>(i)].string() + ".part";
                std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                fs::rename(part, files[static_cast<std::size_t>(i)]);
            }
        });
    }
    for (std::thread& maker : makers) maker.join();
    return files;
}

// Runs a driver around the App on `folder` (its settings and caches under `probe`) in a window of
// `width` x `height` points; the exit status of the program.
using MakeDriver = std::function<std::unique_ptr<tolvanex::WindowApp>(std::unique_ptr<tolvanex::App>)>;
inline int run_app_window(const char* title, float width, float height, const fs::path& folder, const fs::path& probe,
                          const MakeDriver& make_driver) {
    tolvanex::WindowOptions window{title, {}, width, height, 820.0f, 560.0f, true};
    const auto result = tolvanex::run_window(window, [&](tolvanex::CreationContext& creation) {
        std::unique_ptr<tolvanex::App> app = tolvanex::new_app(creation.context, folder, probe, false);
        app->diagnostic_state.reset();  // a probe folder alone would start the self-test
        return make_driver(std::move(app));
    });
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

// Ends a benchmark that ran the App, once its own objects are gone. The App's decode and engine
// workers are detached, never joined, and one may still be decoding (and naming its cache file by
// a digest) now: exit handlers and static destructors, OpenSSL's cleanup among them, would free
// what it uses under it. So it ends as the program does, without them.
[[noreturn]] inline void leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace bench
