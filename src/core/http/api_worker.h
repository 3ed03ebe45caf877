// Performs one HTTP request with libcurl on the worker's own thread and reports the outcome
// exactly once through result_ready (queued to receivers on other threads). Never reused.
#pragma once

#include "core/http/json_body.h"
#include "core/text_map.h"

#include <QString>
#include <QThread>

#include <chrono>
#include <optional>
#include <utility>

namespace corvane {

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

    // Trusts the authorities in this PEM file instead of the system's. Certificates are always
    // verified; this only says against what (tests hand in their own CA). Call before start().
    void set_ca_file(const QString &path);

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

protected:
    void run() override;

private:
    std::chrono::seconds time_limit_;
    QString ca_file_;
};

} // namespace corvane
