#include "engine/duplicate_worker.hpp"

#include <utility>
#include <vector>

#include "engine/duplicates.hpp"

namespace tolvanex {

namespace {

// Ids only when copies were found and no listed file changed its size or last-write time
// between the fingerprints taken before the analysis and those taken after it.
DuplicateReport analyse(const std::vector<PhotoGroup>& photos, DigestMemo& memo,
                        const std::function<void()>& after_analysis) {
    DuplicateReport report;
    std::vector<FileFingerprint> fingerprints;
    for (const PhotoGroup& photo : photos) {
        for (const fs::path& file : photo.files) {
            auto fingerprint = file_fingerprint(file);
            if (!fingerprint) {
                report.message = file_error(file, fingerprint.error());
                return report;
            }
            fingerprints.push_back(std::move(*fingerprint));
        }
    }

    auto ids = find_exact_duplicates(photos, memo);
    if (after_analysis) after_analysis();
    if (!ids) {
        report.message = std::move(ids.error());
        return report;
    }
    if (ids->empty()) return report;

    for (const FileFingerprint& before : fingerprints) {
        const auto now = file_fingerprint(before.path);
        if (!now || !now->same_file_state(before)) {
            report.message = files_changed_text;
            return report;
        }
    }
    report.ids = std::move(*ids);
    report.fingerprints = std::move(fingerprints);
    return report;
}

}  // namespace

void duplicate_worker_loop(Receiver<DuplicateRequest> requests, Sender<DuplicateReport> reports,
                           std::function<void()> after_analysis) {
    // Declared in this order so that the request receiver is released first.
    Sender<DuplicateReport> report_sender = std::move(reports);
    Receiver<DuplicateRequest> request_receiver = std::move(requests);
    DigestMemo memo;
    for (;;) {
        DuplicateReport report;
        {
            auto request = request_receiver.recv();
            if (!request) return;
            report = analyse(request->photos, memo, after_analysis);
            // Digests of files no longer listed would only grow the memo.
            memo.retain(request->photos);
            report.command_counter = request->command_counter;
        }
        if (!report_sender.send(std::move(report))) return;
    }
}

}  // namespace tolvanex
