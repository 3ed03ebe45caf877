// Cookie jars of the API tester, one per environment: cookies that responses set are sent
// back by libcurl's own cookie engine (domain, path, expiry and Secure as a browser applies
// them). A jar lives as long as the process. Any thread.
#pragma once

#include <QString>

#include <curl/curl.h>

#include <vector>

namespace corvane {

struct Cookie
{
    QString domain;
    bool include_subdomains = false;
    QString path;
    bool secure = false;
    qint64 expires = 0; // seconds since the epoch; 0 for a session cookie
    QString name;
    QString value;
};

// The share object of a jar: its cookies, and the connections, TLS sessions and names of the
// requests that use it. Never null once libcurl is initialised.
CURLSH *jar_share(const QString &jar);

std::vector<Cookie> jar_cookies(const QString &jar);
void remove_cookie(const QString &jar, const Cookie &cookie);
void clear_jar(const QString &jar);

} // namespace corvane
