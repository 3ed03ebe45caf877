/*
 * Maps the authentication and body chosen in a request onto the separate optional arguments of a
 * worker. Only the fields of the selected kinds are read, so values left in the others have no
 * effect. File, redirect and cookie settings travel together in the transfer options, handed over
 * once the worker is built.
 */
#include "core/http/request_worker.h"

namespace corvane {

std::unique_ptr<ApiWorker> make_worker(const ApiRequest &r, std::optional<QString> cookie_jar)
{
    TextMap headers = r.headers;
    std::optional<ApiWorker::Credentials> auth;
    switch (r.auth_kind) {
    case ApiRequest::AuthKind::Basic:
        auth = ApiWorker::Credentials{r.user, r.password};
        break;
    case ApiRequest::AuthKind::Bearer:
        // The token goes into the local copy of the headers, so the request itself stays
        // unchanged.
        set_entry(headers, QStringLiteral("Authorization"),
                  QStringLiteral("Bearer ") + r.token.trimmed());
        break;
    case ApiRequest::AuthKind::None:
        break;
    }

    std::optional<TextMap> data;
    // Stays unset for blank JSON text too, which therefore never reaches the parser.
    std::optional<JsonBody> json_body;
    TransferOptions transfer;
    switch (r.body_kind) {
    case ApiRequest::BodyKind::Json:
        // Checked and sent with its numbers as typed: a double would round 0.1 and the digits
        // of long identifiers.
        if (const QString text = r.json_text.trimmed(); !text.isEmpty())
            json_body = JsonBody::from_text(text.toStdString());
        break;
    case ApiRequest::BodyKind::Form:
        data = r.form;
        break;
    case ApiRequest::BodyKind::Raw:
        transfer.raw_body = r.raw_body;
        break;
    case ApiRequest::BodyKind::Multipart:
        if (!r.parts.empty())
            transfer.parts = r.parts;
        break;
    case ApiRequest::BodyKind::None:
        break;
    }
    transfer.client_cert = r.client_cert;
    transfer.client_key = r.client_key;
    transfer.insecure = r.insecure;
    transfer.follow_redirects = r.follow_redirects;
    transfer.compressed = r.compressed;
    transfer.cookie_jar = std::move(cookie_jar);

    // Built only after the JSON text has parsed, so a parse error leaves no half-configured worker
    // behind.
    auto worker
        = std::make_unique<ApiWorker>(r.method, r.url.trimmed(), r.params, std::move(headers),
                                      std::move(auth), std::move(data), std::move(json_body));
    if (!r.ca_file.isEmpty())
        worker->set_ca_file(r.ca_file);
    worker->set_transfer(std::move(transfer));
    return worker;
}

} // namespace corvane
