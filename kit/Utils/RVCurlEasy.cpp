/*
 * Creates a curl handle and sets the options that requests start from; callers add their own
 * through handle(). The constructor and reset() share applyCommonOptions(), so what a caller set
 * lasts only until the next reset(), while the common options come back. When no handle could be
 * made, reset() does nothing.
 */
#include "kit/Utils/RVCurlEasy.h"

#include <curl/curl.h>

#include <mutex>

#include <unistd.h>

// Only the pointer in `protocols` is copied and reset() reads it again, so the text must outlive
// this object; a string literal does.
RVCurlEasy::RVCurlEasy(const Options &options) : m_options(options)
{
    globalInit();
    m_handle = curl_easy_init();
    applyCommonOptions();
}

RVCurlEasy::~RVCurlEasy()
{
    if (m_handle)
        curl_easy_cleanup(m_handle);
}

void RVCurlEasy::globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QByteArray RVCurlEasy::caFile()
{
    return qgetenv("RAVLO_TLS_CA_FILE");
}

QByteArray RVCurlEasy::escape(CURL *handle, const QByteArray &component)
{
    if (!handle)
        return {};
    // "a/b" becomes "a%2Fb". libcurl allocates the text, so it is copied and then released with
    // curl_free().
    char *escaped = curl_easy_escape(handle, component.constData(), int(component.size()));
    if (!escaped)
        return {};
    QByteArray out(escaped);
    curl_free(escaped);
    return out;
}

void RVCurlEasy::reset()
{
    if (!m_handle)
        return;
    curl_easy_reset(m_handle);
    applyCommonOptions();
}

void RVCurlEasy::applyCommonOptions()
{
    if (!m_handle)
        return;
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, m_options.protocols);
    curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, m_options.protocols);
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, m_options.connectTimeoutSeconds);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, m_options.lowSpeedBytesPerSecond);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, m_options.lowSpeedSeconds);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray ca = caFile();
    if (!ca.isEmpty())
        curl_easy_setopt(m_handle, CURLOPT_CAINFO, ca.constData());
    // The file alone, when there is one (see the header); otherwise libcurl's own defaults.
    const char *file = ca.isEmpty() ? nullptr : ca.constData();
    if (!file && curl_easy_getinfo(m_handle, CURLINFO_CAINFO, &file) != CURLE_OK)
        file = nullptr;
    // If the bundle cannot be read, CAPATH keeps its default and can still supply certificates.
    if (file && ::access(file, R_OK) == 0)
        curl_easy_setopt(m_handle, CURLOPT_CAPATH, nullptr);
}
