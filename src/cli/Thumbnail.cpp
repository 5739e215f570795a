// zerimo-cli thumbnail: what a file manager runs through zerimo.thumbnailer.

#include "Cli.h"

#include "document/Thumbnail.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace cli {

namespace {

// Printed to stdout for --help, and to stderr after an error line by UsageError.
const char* const kThumbnailUsage =
    "usage: zerimo-cli thumbnail [-s SIZE] IN OUT\n"
    "\n"
    "Decodes IN through the load chain and writes its first frame, turned upright by its EXIF\n"
    "orientation and reduced to at most SIZE pixels on the long side (default 256; never enlarged),\n"
    "to OUT as PNG with alpha. File managers run it through the zerimo.thumbnailer entry.\n"
    "  -s, --size SIZE   the long side of the thumbnail, 1..4096\n"
    "Exit status: 0 on success, 1 when IN gives no image or OUT cannot be written, 2 for a usage error.\n";

} // namespace

int Thumbnail(int argc, char** argv) {
    long size = 256;
    std::vector<std::string> files;
    // Options and files may come in any order; a help word returns 0 as soon as it is reached, and
    // a lone "-" counts as a file.
    for (int i = 0; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            std::fputs(kThumbnailUsage, stdout);
            return kExitOk;
        }
        if (std::strcmp(argv[i], "-s") == 0 || std::strcmp(argv[i], "--size") == 0) {
            if (i + 1 >= argc)
                return UsageError(kThumbnailUsage, (std::string(argv[i]) + " needs a value").c_str());
            // The value must be a whole number from 1 to 4096, e.g. "-s 128"; "-s 0" or "-s 5000"
            // is a usage error.
            if (!ParseInt(argv[++i], 1, 4096, size))
                return UsageError(kThumbnailUsage, (std::string("bad value for ") + argv[i - 1]).c_str());
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return UsageError(kThumbnailUsage, (std::string("unknown option ") + argv[i]).c_str());
        } else {
            files.push_back(argv[i]);
        }
    }
    // Exactly two files are needed, IN then OUT.
    if (files.size() != 2) return UsageError(kThumbnailUsage, "thumbnail takes IN and OUT");
    // Returns null when IN gives no image, which ends with exit status 1.
    const zerimo::ImagePtr thumb = zerimo::MakeThumbnail(files[0], uint32_t(size));
    if (!thumb) {
        std::fprintf(stderr, "zerimo-cli: cannot decode '%s'\n", files[0].c_str());
        return kExitFailure;
    }
    // Failure to write OUT also ends with status 1, after an error line that names the file.
    if (!zerimo::WriteThumbnail(*thumb, files[1])) {
        std::fprintf(stderr, "zerimo-cli: cannot write '%s'\n", files[1].c_str());
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace cli
