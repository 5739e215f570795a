#pragma once
/// Batch conversion: many source files decoded and written into one folder and format, for the
/// viewer's Batch Conversion command and `zerimo-cli batch` alike.
///
/// A run has three steps. PrepareBatch and FinishBatch touch the document and run on its thread;
/// ConvertFiles only reads it and may run on a worker thread while the document's thread waits.

#include "document/ZerimoDoc.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zerimo {

struct BatchRequest {
    std::vector<std::string> sources; // in the order they are converted
    std::string folder;
    std::string prefix = "prefix_";
    std::string extension; // lower case, with its dot: ".png"
    /// Files converted at once; 0 means one per core. Targets that need the files in order (GIF's
    /// colour reduction keeps its state, metafiles end up as the document) go one at a time anyway.
    unsigned jobs = 0;
};

struct BatchOutcome {
    size_t written = 0;
    size_t skipped = 0;                     // sources that did not decode
    std::vector<std::string> failedTargets; // in source order
    std::string lastWritten;                // the target of the last source written, in source order
    std::vector<std::string> warnings;      // what the colour reduction said
    bool cancelled = false;
};

/// `done` of `total` files handled, `current` the source just taken. Calls come one at a time,
/// possibly from worker threads.
using BatchProgressFn = std::function<void(size_t done, size_t total, const std::string& current)>;

/// "folder/prefix<base>extension", base being the source's name without folder and extension.
std::string BatchTargetName(const std::string& folder, const std::string& prefix, const std::string& source,
                            const std::string& extension);

/// Before the run, on the document's thread. A metafile target ends with the last written file as
/// the document, so unsaved changes are offered for saving first; false when the user cancels.
/// Then the pending display adjustments are baked, as every save does.
bool PrepareBatch(CZerimoDoc& doc, const BatchRequest& request);

/// Decodes and writes every source as a batch save would. Undecodable sources are skipped, a failed
/// save is noted and the run goes on, existing targets are replaced. The output is the same as one
/// file at a time gives: sources sharing a target are written in order, so the later one wins.
/// Setting `cancel` stops the run after the files in hand; the writers never leave a partial file.
BatchOutcome ConvertFiles(CZerimoDoc& doc, const BatchRequest& request, const BatchProgressFn& progress = {},
                          const std::atomic<bool>* cancel = nullptr);

/// After the run, on the document's thread: the save's message for each failed target, and for a
/// metafile target the last written file opened as the document. False when anything failed.
bool FinishBatch(CZerimoDoc& doc, const BatchRequest& request, const BatchOutcome& outcome);

/// The three steps on the calling thread, for callers without a user interface. False when the
/// user cancelled before the run or anything failed; `outcome` says which.
bool RunBatch(CZerimoDoc& doc, const BatchRequest& request, BatchOutcome& outcome,
              const BatchProgressFn& progress = {}, const std::atomic<bool>* cancel = nullptr);

} // namespace zerimo
