// The image operations as `zerimo-cli script` commands. Dialog settings are given as the slider
// positions or values the dialogs would hold; work that runs in the background completes before
// the command returns.

#include "ScriptCommands.h"

#include "document/Commands.h"
#include "document/ZerimoDoc.h"
#include "ops/ColorPicker.h"

#include <QGuiApplication>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace zerimo;
using namespace imaging;

namespace cli {
namespace {

// Rejects the empty word up front; otherwise the whole word must be a finite double, so "1e3"
// passes but "10%" and "nan" fail.
bool Number(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

// Parsed as a double first, so "640" and "640.0" give 640 while "640.5" fails; the range is
// checked on the double before the cast, so an out-of-range word never reaches long.
bool Integer(const std::string& s, long lo, long hi, long& out) {
    double v = 0;
    if (!Number(s, v) || v != std::floor(v) || v < double(lo) || v > double(hi)) return false;
    out = long(v);
    return true;
}

/// Six hexadecimal digits RRGGBB as an opaque ARGB colour.
bool Color(const std::string& s, ARGB& out) {
    if (s.size() != 6) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Six hex digits never exceed 0xFFFFFF, so OR-ing in the alpha byte yields an opaque colour:
    // "ff8000" becomes 0xFFFF8000.
    out = 0xFF000000u | ARGB(std::strtoul(s.c_str(), nullptr, 16));
    return true;
}

// The operation's own result is ignored: once the background work settles the line always
// succeeds, so only unusable arguments count as errors.
bool Done(ScriptContext& c, bool) {
    Settle(c);
    return true;
}

/// Text needs the GUI library's fonts; a headless process gets the offscreen platform.
void EnsureGuiApplication() {
    // An application created earlier, by this or another command, is reused.
    if (QGuiApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because the application object keeps referring to its arguments while it lives, which
    // here is until the process exits.
    static int argc = 1;
    static char name[] = "zerimo-cli";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

// Drives the blur dialog state step by step: opens it, picks the mode, sets the sliders and
// reports the change. It then waits through Settle for the blur job, and only after that commits
// the preview and closes the dialog.
bool BlurCommand(ScriptContext& c, bool sharpen, double radius, double depth, bool luminance) {
    CAdjustmentState& v = c.doc.Adjustments();
    v.blurWindow = true;
    v.blur.SelectMode(sharpen ? 1 : 0);
    v.blur.luminanceOnly = luminance;
    // Slider positions count tenths: radius 2.5 becomes position 25, and blur's fixed depth 0.8
    // becomes 8.
    v.blur.sliders.SetPosition(IDC_BLUR_RADIUS, int32_t(std::lround(radius / 0.1)));
    v.blur.sliders.SetPosition(IDC_BLUR_DEPTH, int32_t(std::lround(depth / 0.1)));
    // Blur reports the radius slider as the one that changed; sharpen reports the depth slider.
    c.doc.OnFilterChanged(sharpen ? IDC_BLUR_DEPTH : IDC_BLUR_RADIUS);
    Settle(c);
    c.doc.CommitBlurPreview();
    v.blurWindow = false;
    return true;
}

const ScriptRegistrar opsCommands({
    {"rotate", ID_ROTATE_BY, 1, 1,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         double deg = 0;
         if (!Number(a[0], deg) || std::fabs(deg) > 1e6) return false;
         return Done(c, c.doc.RotateByDegree(deg));
     },
     "rotate DEG"},
    {"resize", ID_RESIZE, 2, 2,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         long w = 0, h = 0;
         // Both sides must be whole numbers from 1 to 65535.
         if (!Integer(a[0], 1, 65535, w) || !Integer(a[1], 1, 65535, h)) return false;
         return Done(c, c.doc.ResizeImage(float(w), float(h)));
     },
     "resize W H"},
    {"crop", ID_CROP, 4, 4,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         double v[4];
         for (int i = 0; i < 4; ++i)
             if (!Number(a[size_t(i)], v[i])) return false;
         return Done(c, c.doc.CropImage(RectF{float(v[0]), float(v[1]), float(v[2]), float(v[3])}));
     },
     "crop X Y W H"},
    {"filter", 0, 5, 5,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         CAdjustmentState& v = c.doc.Adjustments();
         const int32_t ids[5] = {IDC_CONTRAST, IDC_BRIGHTNESS, IDC_SATURATION, IDC_HUE, IDC_GAMMA};
         for (int i = 0; i < 5; ++i) {
             long p = 0;
             // Each position must be a whole number within -1000..1000 and is stored unchanged;
             // only this wider range is checked here, not the slider ranges in the help line.
             if (!Integer(a[size_t(i)], -1000, 1000, p)) return false;
             v.filter.SetPosition(ids[i], int32_t(p));
         }
         // The window flag is set before the change is reported, and the line returns without
         // waiting through Settle.
         v.filterWindow = true;
         c.doc.OnFilterChanged(IDC_CONTRAST);
         return true;
     },
     "filter C B S H G   (slider positions: 4..80 -20..20 0..60 -45..45 4..80; defaults 20 0 20 0 20)"},
    {"balance", 0, 4, 4,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         CAdjustmentState& v = c.doc.Adjustments();
         const int32_t ids[4] = {IDC_BAL_RED, IDC_BAL_GREEN, IDC_BAL_BLUE, IDC_BAL_ALPHA};
         for (int i = 0; i < 4; ++i) {
             long p = 0;
             if (!Integer(a[size_t(i)], -1000, 1000, p)) return false;
             v.balance.SetPosition(ids[i], int32_t(p));
         }
         v.balanceWindow = true;
         c.doc.OnBalanceChanged(IDC_BAL_RED);
         return true;
     },
     "balance R G B A   (-255..255 each, alpha 0..100)"},
    {"reset-adjustments", 0, 0, 0,
     [](ScriptContext& c, auto&, auto&) {
         CAdjustmentState& v = c.doc.Adjustments();
         // Both slider sets return to their defaults, followed by a single change report that
         // names no slider (0).
         v.filter.ResetSliders();
         v.balance.ResetSliders();
         c.doc.OnFilterChanged(0);
         return true;
     },
     "reset-adjustments"},
    {"blur", ID_BLUR_SHARPEN, 1, 1,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         double r = 0;
         if (!Number(a[0], r) || r < 0 || r > 8) return false;
         return BlurCommand(c, false, r, 0.8, false);
     },
     "blur RADIUS   (0 to 8 in steps of 0.1)"},
    {"sharpen", ID_BLUR_SHARPEN, 2, 3,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         double r = 0, d = 0;
         // Radius must be 0..8 and depth 0..4; a third word is allowed only as "--luminance",
         // which sets luminanceOnly.
         if (!Number(a[0], r) || r < 0 || r > 8 || !Number(a[1], d) || d < 0 || d > 4) return false;
         if (a.size() == 3 && a[2] != "--luminance") return false;
         return BlurCommand(c, true, r, d, a.size() == 3);
     },
     "sharpen RADIUS DEPTH [--luminance]   (depth 0 to 4)"},
    // The three sizes share one enabling rule, which the interpreter checks with the first.
    {"soften", ID_SOFTEN_SMALL, 1, 1,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         // The word picks one of the three menu commands; any other word gives 0 and fails the
         // line.
         const unsigned id = a[0] == "small"    ? ID_SOFTEN_SMALL
                             : a[0] == "medium" ? ID_SOFTEN_MEDIUM
                             : a[0] == "large"  ? ID_SOFTEN_LARGE
                                                : 0u;
         if (!id) return false;
         FindDocCommand(id)->run(c.doc);
         return Done(c, true);
     },
     "soften small|medium|large"},
    {"redeye", ID_RED_EYE, 4, 4,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         double v[4];
         for (int i = 0; i < 4; ++i)
             if (!Number(a[size_t(i)], v[i]) || std::fabs(v[i]) > 1e9) return false;
         return Done(c, c.doc.CorrectRedEye(float(v[0]), float(v[1]), float(v[2]), float(v[3])));
     },
     "redeye X Y W H"},
    {"replace-color", ID_REPLACE_COLOR, 2, 2,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         ARGB from = 0, to = 0;
         if (!Color(a[0], from) || !Color(a[1], to)) return false;
         return Done(c, c.doc.ReplaceColors(from, to));
     },
     "replace-color RRGGBB RRGGBB"},
    {"paint", ID_PAINT_BRUSH, 2, -1,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         ARGB color = 0;
         if (!Color(a[0], color)) return false;
         std::vector<PointF> points;
         for (size_t i = 1; i < a.size(); ++i) {
             const size_t comma = a[i].find(',');
             double x = 0, y = 0;
             // Every point is X,Y split at the first comma: "12,40" gives (12,40), while "12" or
             // "12,x" fails the line before any painting.
             if (comma == std::string::npos || !Number(a[i].substr(0, comma), x) ||
                 !Number(a[i].substr(comma + 1), y))
                 return false;
             points.push_back(PointF{float(x), float(y)});
         }
         // The points replace the document's strokePoints, then the stroke is committed in the
         // given colour.
         c.doc.strokePoints = std::move(points);
         return Done(c, c.doc.CommitPaintStroke(color));
     },
     "paint RRGGBB X,Y ...   (6-pixel dots)"},
    {"export", ID_FILE_SAVE_AS, 1, -1,
     [](ScriptContext& c, auto&, const std::string& rest) {
         // The save chain (bake, writer by extension) without the reload of an interactive save.
         return Done(c, c.doc.SaveImageFile(rest, nullptr, true));
     },
     "export PATH   (bake and write; the document keeps its file and history)"},
    {"text", ID_TEXT_TOOL, 5, -1,
     [](ScriptContext& c, const std::vector<std::string>& a, const std::string& rest) {
         double x = 0, y = 0, size = 0;
         ARGB color = 0;
         // Size must lie in (0, 10000] and the colour must be six hex digits, as for the text
         // tool.
         if (!Number(a[0], x) || !Number(a[1], y) || !Number(a[2], size) || size <= 0 || size > 10000 ||
             !Color(a[3], color))
             return false;
         // The text is the rest of the line after the fourth word, as written.
         size_t pos = 0;
         // Skips four words and the blanks around them, so the text keeps its own spacing: for
         // rest "10 20 12 ff0000 Hello  world", pos stops after "ff0000", the next step lands on
         // "H" and the text is "Hello  world".
         for (int word = 0; word < 4; ++word) {
             pos = rest.find_first_not_of(" \t", pos);
             pos = rest.find_first_of(" \t", pos);
         }
         pos = rest.find_first_not_of(" \t", pos);
         // A line with only four words leaves nothing to type and fails.
         if (pos == std::string::npos) return false;
         EnsureGuiApplication();
         const Font font("", float(size), FontStyleRegular, UnitPixel);
         return Done(c, c.doc.CommitText(rest.substr(pos), font, PointF{float(x), float(y)}, color));
     },
     "text X Y SIZE RRGGBB TEXT   (SIZE in pixels)"},
});

} // namespace
} // namespace cli
