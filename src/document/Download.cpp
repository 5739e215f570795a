/*
 * Fetches an http or https address into memory with a local Qt event loop and returns the body as
 * a MemoryStream, or null. `start` sends one request with manual redirects and calls itself again
 * for each redirect it follows. readyRead and finished append to one shared buffer that is checked
 * against maxBytes. A single-shot stall timer is re-armed on every chunk and every new request;
 * it, and an optional cancel poll, end the loop through `finish`. `finish` marks the download
 * done, detaches and aborts the reply, and quits the loop.
 */
#include "document/Download.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <vector>

using namespace imaging;

namespace zerimo {

namespace {

bool IsWebScheme(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

/// A body this short is an error page or a placeholder, never an image.
constexpr uint64_t kTooShort = 9;

} // namespace

std::unique_ptr<Stream> DownloadUrl(const std::string& address, const DownloadLimits& limits) {
    if (!QCoreApplication::instance()) return nullptr;
    QUrl url(QString::fromStdString(address));
    if (!IsWebScheme(url)) return nullptr;
    // The system proxy configuration is switched on once per process, by the first download.
    static const bool systemProxy = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    (void)systemProxy;

    QNetworkAccessManager manager;
    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    QTimer poll;
    std::vector<uint8_t> body;
    bool failed = false;
    bool done = false;
    int redirects = 0;
    QPointer<QNetworkReply> reply;

    // A failure sticks: a later finish(true) cannot clear `failed`. Disconnecting before abort
    // keeps the aborted reply's own finished signal from reaching the handlers again.
    const auto finish = [&](bool ok) {
        failed = failed || !ok;
        done = true;
        if (reply) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
        loop.quit();
    };

    // Held in a std::function so the finished handler can call it again for a redirect. The buffer
    // is cleared so a redirect page's body is never kept.
    std::function<void()> start = [&] {
        body.clear();
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        reply = manager.get(request);
        // Bytes wait in our buffer, not in Qt's: the size bound then holds for everything kept.
        reply->setReadBufferSize(1 << 20);
        stall.start(limits.stallMilliseconds);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A redirect's Content-Length describes the redirect page, not the image, so it is not
            // checked.
            if (status >= 300 && status < 400) return;
            if (length.isValid() && length.toULongLong() > limits.maxBytes) finish(false);
        });
        QObject::connect(reply, &QNetworkReply::readyRead, [&] {
            stall.start(limits.stallMilliseconds);
            const QByteArray chunk = reply->readAll();
            // With maxBytes 100, a body of 90 and a chunk of 20 give 110, which ends the download.
            if (body.size() + uint64_t(chunk.size()) > limits.maxBytes) return finish(false);
            body.insert(body.end(), chunk.begin(), chunk.end());
        });
        QObject::connect(reply, &QNetworkReply::finished, [&] {
            if (reply->error() != QNetworkReply::NoError) return finish(false);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status >= 300 && status < 400) {
                const QUrl target =
                    url.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
                // The target is resolved against the current address, so a relative Location
                // works. With maxRedirects 5, the fifth redirect is followed and the sixth fails.
                if (++redirects > limits.maxRedirects || !IsWebScheme(target)) return finish(false);
                // The old reply is detached and dropped here, not through finish, because `start`
                // replaces `reply` with the next request.
                reply->disconnect();
                reply->deleteLater();
                url = target;
                start();
                return;
            }
            const QByteArray rest = reply->readAll();
            if (body.size() + uint64_t(rest.size()) > limits.maxBytes) return finish(false);
            body.insert(body.end(), rest.begin(), rest.end());
            // A status of 0, where the reply carries no HTTP status code, counts as success.
            finish(status == 0 || (status >= 200 && status < 300));
        });
    };

    QObject::connect(&stall, &QTimer::timeout, [&] { finish(false); });
    if (limits.cancelled) {
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (limits.cancelled()) finish(false);
        });
        poll.start(50);
    }
    start();
    // Skipped when finish has already run, because exec would then wait with nothing left to quit
    // it.
    if (!done) loop.exec();
    stall.stop();
    poll.stop();
    // A body of kTooShort bytes or fewer gives nothing.
    if (failed || body.size() <= kTooShort) return nullptr;
    return std::make_unique<MemoryStream>(std::move(body));
}

} // namespace zerimo
