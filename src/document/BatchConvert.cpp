#include "document/BatchConvert.h"

#include "io/DecodeChain.h"
#include "io/ImageWriter.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace zerimo {

using namespace imaging;

std::string BatchTargetName(const std::string& folder, const std::string& prefix, const std::string& source,
                            const std::string& extension) {
    const std::string name = FileNameOf(source);
    const std::string base = name.substr(0, name.size() - LowerExtension(name).size());
    return folder + "/" + prefix + base + extension;
}

bool PrepareBatch(CZerimoDoc& doc, const BatchRequest& request) {
    // The run replaces the document by the last file it writes: unsaved work is offered for saving.
    if (IsMetafileExtension(request.extension) && !doc.SaveModified()) return false;
    doc.BakeAdjustments();
    doc.busy = 1;
    return true;
}

namespace {

enum class FileState : char { Pending, Skipped, Written, Failed };

} // namespace

BatchOutcome ConvertFiles(CZerimoDoc& doc, const BatchRequest& request, const BatchProgressFn& progress,
                          const std::atomic<bool>* cancel) {
    const std::string& ext = request.extension;
    const size_t total = request.sources.size();
    std::vector<std::string> targets;
    targets.reserve(total);
    for (const auto& s : request.sources)
        targets.push_back(BatchTargetName(request.folder, request.prefix, s, ext));

    // Sources that share a target stay together, in order, on one worker: the later one wins, as
    // one at a time. Groups start in the order of their first source.
    std::map<std::string, size_t> groupOf;
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < total; ++i) {
        auto [it, added] = groupOf.try_emplace(targets[i], groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }

    std::vector<FileState> states(total, FileState::Pending);
    std::mutex reportMutex;
    size_t done = 0;
    std::vector<std::string> warnings;

    auto convertOne = [&](size_t i) {
        FileState state = FileState::Skipped;
        if (ImagePtr image = DecodeImageFile(request.sources[i], nullptr); Image::Usable(image)) {
            const WriteSettings settings = doc.SaveSettingsFor(ext, *image, true);
            bool ok = true;
            if (ext == ".gif" && image->GetPixelFormat() != PixelFormat8bppIndexed) {
                ImagePtr reduced = doc.ReduceForGif(image, [&](const std::string& text) {
                    std::lock_guard lock(reportMutex);
                    warnings.push_back(text);
                });
                if (reduced)
                    image = reduced;
                else if (!IsIndexedPixelFormat(image->GetPixelFormat()))
                    ok = false;
            }
            ok = ok && WriteImageFile(*image, targets[i], ext, settings);
            state = ok ? FileState::Written : FileState::Failed;
        }
        std::lock_guard lock(reportMutex);
        states[i] = state;
        ++done;
        if (progress) progress(done, total, request.sources[i]);
    };

    std::atomic<size_t> nextGroup{0};
    auto work = [&] {
        for (size_t g; (g = nextGroup.fetch_add(1)) < groups.size();) {
            for (size_t i : groups[g]) {
                if (cancel && cancel->load()) return;
                convertOne(i);
            }
        }
    };

    // GIF's colour reduction carries its state from one file to the next, and a metafile run ends
    // on its last file: both go in order (the quantizer itself uses every core).
    size_t jobs = request.jobs ? request.jobs : std::max(1u, std::thread::hardware_concurrency());
    if (ext == ".gif" || IsMetafileExtension(ext)) jobs = 1;
    jobs = std::min(jobs, std::max<size_t>(1, groups.size()));
    std::vector<std::jthread> pool;
    for (size_t t = 1; t < jobs; ++t) pool.emplace_back(work);
    work();
    pool.clear();

    BatchOutcome outcome;
    for (size_t i = 0; i < total; ++i) {
        switch (states[i]) {
        case FileState::Pending:
            outcome.cancelled = true;
            break;
        case FileState::Skipped:
            ++outcome.skipped;
            break;
        case FileState::Written:
            ++outcome.written;
            outcome.lastWritten = targets[i];
            break;
        case FileState::Failed:
            outcome.failedTargets.push_back(targets[i]);
            break;
        }
    }
    outcome.warnings = std::move(warnings);
    return outcome;
}

bool FinishBatch(CZerimoDoc& doc, const BatchRequest& request, const BatchOutcome& outcome) {
    for (const auto& text : outcome.warnings) doc.Host().ShowMessage(text, MessageIcon::Warning);
    for (const auto& target : outcome.failedTargets)
        doc.Host().ShowMessage("Failed to save image in '" + target + "' file", MessageIcon::Error);
    bool ok = outcome.failedTargets.empty();
    if (IsMetafileExtension(request.extension) && !outcome.lastWritten.empty()) {
        // Each metafile save reloads what it wrote; only the last reload stays, so it is the only one made.
        doc.SetModifiedFlag(false);
        ok = doc.OnOpenDocument(outcome.lastWritten) && ok;
    }
    doc.busy = 0;
    return ok;
}

bool RunBatch(CZerimoDoc& doc, const BatchRequest& request, BatchOutcome& outcome,
              const BatchProgressFn& progress, const std::atomic<bool>* cancel) {
    outcome = {};
    if (!PrepareBatch(doc, request)) {
        outcome.cancelled = true;
        return false;
    }
    outcome = ConvertFiles(doc, request, progress, cancel);
    return FinishBatch(doc, request, outcome);
}

} // namespace zerimo
