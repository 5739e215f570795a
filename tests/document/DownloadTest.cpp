// Downloads against a small HTTP server on 127.0.0.1 that the test starts: good data, errors,
// redirects, stalls and endless bodies, each ending in a bounded time with data or nothing.
#include "DocTestSupport.h"

#include "document/Download.h"
#include "document/DropSource.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace {

using namespace zerimo;

// The server answers by path: BODY is the 256 byte values repeated four times (1024 bytes),
// "/hop/n" redirects n times before reaching "/good", and "/huge" announces 600 << 20 = 629145600
// bytes but sends 64. It binds port 0 so the system picks a free port, then writes the number to a
// ".tmp" file and renames it, so the port file only ever appears with its whole content.
const char* const kServer = R"PY(
import http.server, socketserver, sys, time
BODY = bytes(range(256)) * 4
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def send(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        if not any(k == "Content-Length" for k, v in headers):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        p = self.path
        if p == "/good": return self.send(200, BODY)
        if p == "/ten": return self.send(200, b"0123456789")
        if p == "/nine": return self.send(200, b"012345678")
        if p == "/missing": return self.send(404, b"not here, not here")
        if p.startswith("/hop/"):
            n = int(p[5:])
            return self.send(302, headers=[("Location", "/hop/%d" % (n - 1) if n > 1 else "/good")])
        if p == "/tofile": return self.send(302, headers=[("Location", "file:///etc/hostname")])
        if p == "/toftp": return self.send(301, headers=[("Location", "ftp://127.0.0.1/x")])
        if p == "/huge": return self.send(200, b"x" * 64, headers=[("Content-Length", str(600 << 20))])
        if p == "/stall":
            self.send_response(200); self.send_header("Content-Length", "100000"); self.end_headers()
            self.wfile.write(b"x" * 100); self.wfile.flush(); time.sleep(30); return
        if p == "/endless":
            self.send_response(200); self.send_header("Connection", "close"); self.end_headers()
            try:
                while True: self.wfile.write(b"y" * 65536)
            except Exception: return
        self.send(404)
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
open(sys.argv[1] + ".tmp", "w").write(str(s.server_address[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
s.serve_forever()
)PY";

// One server process serves the whole suite, shared through the static members, so each test only
// builds URLs from `port`.
class Download : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        doctest::EnsureApplication();
        dir = new QTemporaryDir;
        const QString script = dir->filePath("server.py"), portFile = dir->filePath("port");
        std::ofstream(script.toStdString()) << kServer;
        server = new QProcess;
        server->start("python3", {script, portFile});
        ASSERT_TRUE(server->waitForStarted(10000));
        // Waits up to 200 polls of 50 ms, about ten seconds, for the server to publish its port.
        for (int i = 0; i < 200 && !QFile::exists(portFile); ++i) QThread::msleep(50);
        std::ifstream in(portFile.toStdString());
        in >> port;
        // `port` stays 0 when the file never appeared or held no number, so the suite stops here
        // instead of failing in every test.
        ASSERT_GT(port, 0) << "the test server did not start";
    }
    static void TearDownTestSuite() {
        if (server) {
            // The script serves forever, so it has to be killed.
            server->kill();
            server->waitForFinished(5000);
        }
        delete server;
        delete dir;
        server = nullptr;
        dir = nullptr;
    }
    static std::string Url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    static inline QProcess* server = nullptr;
    static inline QTemporaryDir* dir = nullptr;
    static inline int port = 0;
};

// Reads the whole stream into a string so results compare as text; a failed read is a test
// failure.
std::string Read(imaging::Stream& s) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(s.ReadAll(out));
    return std::string(out.begin(), out.end());
}

// `body` is built the same way as the server's BODY, so "/good" and the five-hop redirect must
// give it back byte for byte.
TEST_F(Download, DataOrNothingForEachAnswer) {
    std::string body;
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 256; ++b) body += char(b);
    const struct {
        std::string url;
        std::string expected; // empty: nothing
    } cases[] = {
        {Url("/good"), body},
        {Url("/ten"), "0123456789"},
        {Url("/nine"), ""},
        {Url("/missing"), ""},
        {Url("/hop/5"), body}, // five redirects are followed
        {Url("/hop/6"), ""},   // a sixth is not
        {Url("/tofile"), ""},
        {Url("/toftp"), ""},
        {Url("/huge"), ""}, // announced above the bound
        {"ftp://127.0.0.1:" + std::to_string(port) + "/good", ""},
        {"file:///etc/hostname", ""},
        {"http://127.0.0.1:1/closed", ""},
        {"not an address", ""},
    };
    // An empty `expected` means DownloadUrl must return a null stream; otherwise the stream must
    // start at position 0 and hold exactly the expected bytes.
    for (const auto& c : cases) {
        auto stream = DownloadUrl(c.url);
        if (c.expected.empty()) {
            EXPECT_FALSE(stream) << c.url;
        } else {
            ASSERT_TRUE(stream) << c.url;
            EXPECT_EQ(stream->Position(), 0u);
            EXPECT_EQ(Read(*stream), c.expected) << c.url;
        }
    }
}

// Each case finishes in under ten seconds only because a limit ended it: "/stall" would otherwise
// sleep 30 s after 100 of its 100000 bytes, and "/endless" never stops sending.
TEST_F(Download, StallsEndlessBodiesAndCancelEndInBoundedTime) {
    const auto seconds = [](auto f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    DownloadLimits stall;
    stall.stallMilliseconds = 300;
    EXPECT_LT(seconds([&] { EXPECT_FALSE(DownloadUrl(Url("/stall"), stall)); }), 10.0);

    // No length is announced: the bound counts what arrives.
    DownloadLimits small;
    // 1 << 20 is 1 MiB; "/endless" sends 64 KiB writes with no Content-Length, so the count of
    // received bytes has to stop it.
    small.maxBytes = 1 << 20;
    EXPECT_LT(seconds([&] { EXPECT_FALSE(DownloadUrl(Url("/endless"), small)); }), 10.0);

    DownloadLimits cancel;
    int polls = 0;
    // The callback answers true from its third call on, so the download is cancelled after two
    // polls.
    cancel.cancelled = [&] { return ++polls > 2; };
    EXPECT_LT(seconds([&] { EXPECT_FALSE(DownloadUrl(Url("/stall"), cancel)); }), 10.0);
}

// A relative reference in a dropped fragment is taken with "../" in front, so "good" against
// "/gallery/page.html" resolves to "/good", which is downloaded, and `text` is rewritten to that
// URL. "nine" resolves to "/nine", whose nine-byte answer DownloadUrl turns down, so no stream
// comes back.
TEST_F(Download, ADroppedLinkDownloadsThroughTheService) {
    DropServices services;
    services.download = [](const std::string& url) { return DownloadUrl(url); };
    std::string text = "<img src=\"good\">";
    const std::string page = Url("/gallery/page.html");
    auto stream = OpenDroppedSource(page, text, false, services);
    ASSERT_TRUE(stream);
    EXPECT_EQ(text, Url("/good"));
    text = "nine";
    EXPECT_FALSE(OpenDroppedSource(page, text, false, services));
}

} // namespace
