#include "acquire/Acquire.h"

#include "io/DecodeChain.h"

#include <mutex>
#include <new>

namespace acquire {

namespace {

using imaging::Frame;
using imaging::Status;

/// The pages of a scan, kept as their BMP files and decoded again when another page is selected.
class ScannedPages final : public imaging::FrameSource {
  public:
    explicit ScannedPages(std::vector<std::vector<uint8_t>> files) : files_(std::move(files)) {}

    Status DecodeFrame(uint32_t index, Frame& out) override {
        if (index >= files_.size()) return imaging::InvalidParameter;
        imaging::MemoryStream s(files_[index].data(), files_[index].size());
        ImagePtr img = zerimo::DecodeImageFile({}, &s);
        if (!img) return imaging::GenericError;
        const Status st = img->GetLastStatus();
        if (st != imaging::Ok) return st;
        out = std::move(img->ActiveFrameData());
        return imaging::Ok;
    }

  private:
    const std::vector<std::vector<uint8_t>> files_; // read-only, so decodes may run side by side
};

} // namespace

ImagePtr CombinePages(std::vector<PageStream> pages) {
    if (pages.empty() || !pages.front()) return nullptr;
    pages.front()->Rewind();
    ImagePtr first = zerimo::DecodeImageFile({}, pages.front().get());
    if (!imaging::Image::Usable(first)) return nullptr;
    if (pages.size() == 1) return first;
    try {
        std::vector<std::vector<uint8_t>> files;
        files.reserve(pages.size());
        for (PageStream& p : pages) {
            if (!p) return nullptr;
            files.push_back(p->TakeBytes());
            p.reset();
        }
        const uint32_t count = uint32_t(files.size());
        const imaging::Guid raw = first->RawFormat();
        return imaging::Image::FromFrames(std::move(first->ActiveFrameData()), raw,
                                          {{imaging::FrameDimensionPage, count}},
                                          std::make_shared<ScannedPages>(std::move(files)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

AcquireResult AcquireImage(const std::string& device, const ScanSettings& settings,
                           const ScanProgress& progress) {
    AcquireResult r;
    auto session = SaneSession::Start();
    if (!session) return r;
    auto dev = ScanDevice::Open(session, device, r.status);
    if (!dev) return r;
    if ((r.status = dev->Apply(settings)) != ScanStatus::Ok) return r;
    std::vector<PageStream> pages;
    if ((r.status = dev->Scan(pages, progress)) != ScanStatus::Ok) return r;
    dev.reset(); // the device is free again while the pages are decoded
    r.image = CombinePages(std::move(pages));
    if (!r.image) r.status = ScanStatus::NoMemory;
    return r;
}

} // namespace acquire
