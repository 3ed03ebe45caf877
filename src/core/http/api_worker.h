// Performs one HTTP request with libcurl on the worker's own thread and reports the outcome
// exactly once through result_ready (queued to receivers on other threads). Never reused.
#pragma once

#include "core/http/api_request.h"
#include "core/http/json_body.h"
#include "core/text_map.h"

#include <QString>
#include <QThread>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

// How long each phase of the final exchange took, from libcurl's own clock (microseconds).
// `new_connections` is how many connections the request had to open: 0 when it reused one.
struct PhaseTimes
{
    qint64 dns = 0;
    qint64 connect = 0;
    qint64 tls = 0;
    qint64 first_byte = 0; // from the request being sent to the first byte of the response
    qint64 download = 0;
    qint64 total = 0;
    long new_connections = 0;
    qint64 body_bytes = 0; // as received, before any decoding
};

// What a request carries beyond the fields the constructor takes.
struct TransferOptions
{
    std::optional<QByteArray> raw_body;         // sent as it is; its type comes from the headers
    std::optional<std::vector<FormPart>> parts; // a multipart form body
    QString client_cert;
    QString client_key;
    bool insecure = false; // the user explicitly chose not to verify the server
    bool follow_redirects = true;
    bool compressed = true;
    // The jar whose cookies the request sends and which keeps the cookies the responses set;
    // none: cookies are neither sent nor kept.
    std::optional<QString> cookie_jar;
};

// The URL a request goes to: `url` with `params` appended to its query, as the worker sends it.
// Throws Error for a URL the client cannot parse.
QString full_url(const QString &url, const TextMap &params);

class ApiWorker : public QThread
{
    Q_OBJECT

public:
    using Credentials = std::pair<QString, QString>; // user name, password
    static constexpr std::chrono::seconds DEFAULT_TIME_LIMIT{15};
    // Larger bodies fail the request instead of exhausting memory (an endless stream would).
    static constexpr qint64 MAX_BODY_BYTES = qint64{256} << 20;

    // `time_limit` bounds connecting and every wait for data, not the whole transfer.
    ApiWorker(QString method, QString url, std::optional<TextMap> params = std::nullopt,
              std::optional<TextMap> headers = std::nullopt,
              std::optional<Credentials> auth = std::nullopt,
              std::optional<TextMap> data = std::nullopt,
              std::optional<JsonBody> json_body = std::nullopt,
              std::chrono::seconds time_limit = DEFAULT_TIME_LIMIT);

    // Trusts the authorities in this PEM file besides the system's folder of them. Certificates
    // are verified unless the transfer options explicitly say otherwise. Call before start().
    void set_ca_file(const QString &path);
    void set_transfer(TransferOptions options);

    const QString method;
    const QString url;
    const std::optional<TextMap> params;
    const std::optional<TextMap> headers;
    const std::optional<Credentials> auth;
    const std::optional<TextMap> data;
    const std::optional<JsonBody> json;

signals:
    // Success: status, elapsed seconds with three decimals, body text, header text, "".
    // Failure: 0, "0", "", "", the description of what went wrong.
    void result_ready(int status_code, const QString &elapsed, const QString &text_resp,
                      const QString &headers_resp, const QString &error);
    // Emitted just before a successful result_ready.
    void timings_ready(const corvane::PhaseTimes &times);

protected:
    void run() override;

private:
    std::chrono::seconds time_limit_;
    QString ca_file_;
    TransferOptions transfer_;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::PhaseTimes)
