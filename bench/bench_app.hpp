#pragma once
// The benchmarks that run the real App in a window: the window they run in and their ending.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app.hpp"
#include "bench_jpeg.hpp"
#include "window/run_window.hpp"

namespace bench {

namespace fs = std::filesystem;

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
