// Everything one API request is made of, as the tab edits it, a saved "api" record stores it
// and a curl command carries it. Plain value type; any thread.
#pragma once

#include "core/json.h"
#include "core/text_map.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace corvane {

// One field of a multipart form body: a text value, or the contents of a file read at send
// time.
struct FormPart
{
    QString name;
    QString value; // the text, or the file's path when `is_file`
    bool is_file = false;
    QString file_name; // the file name announced for a file part; empty: the path's last part
    QString content_type;

    friend bool operator==(const FormPart &, const FormPart &) = default;
};

struct ApiRequest
{
    enum class BodyKind { None, Json, Form, Raw, Multipart };
    enum class AuthKind { None, Basic, Bearer };

    QString method = QStringLiteral("GET");
    QString url;
    TextMap params;
    TextMap headers;

    BodyKind body_kind = BodyKind::None;
    QString json_text;           // BodyKind::Json: as typed
    TextMap form;                // BodyKind::Form
    QByteArray raw_body;         // BodyKind::Raw: sent as it is, with the Content-Type of `headers`
    std::vector<FormPart> parts; // BodyKind::Multipart

    AuthKind auth_kind = AuthKind::None;
    QString user;
    QString password; // secret
    QString token;    // secret

    // Transport. Verification is on unless the user explicitly turns it off.
    QString ca_file;     // trusted beside the system's authorities
    QString client_cert; // PEM certificate for mutual TLS
    QString client_key;  // its PEM key
    bool insecure = false;
    bool follow_redirects = true;
    bool compressed = true; // ask for and decode compressed responses

    friend bool operator==(const ApiRequest &, const ApiRequest &) = default;

    // The record's "params": the members this version knows are set in `base` (members it does
    // not know, written by a newer version, stay as they are). Secrets go into "password" and
    // "token", which the configuration store keeps in the secret store.
    Json to_params(Json base = Json::object()) const;
    // Reads what to_params wrote; missing or mistyped members keep their defaults, so records
    // of older versions (no "params" at all) open as an empty request.
    static ApiRequest from_params(const Json &params);
};

} // namespace corvane
