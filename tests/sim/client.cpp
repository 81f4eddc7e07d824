/*
 * Provides a small HTTP client built on libcurl for the tests, plus helpers for percent-encoding
 * and MD5 names. Each Client owns one easy handle whose in-memory cookie jar carries cookies
 * across all of its requests. Get and Post both go through Perform, which sets the request options
 * again on every call and gathers the body, status, content type and Set-Cookie lines into a
 * Reply. Cookie reads a value back from that jar.
 */
#include "client.h"

#include <openssl/evp.h>

namespace lanxi::test {
namespace {

// libcurl write callback. It appends each chunk to the body string and reports every byte as
// taken; returning a smaller count would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Called once per header line. Only lines beginning exactly "Set-Cookie: " are kept, with the
// trailing CR and LF removed.
size_t CollectHeader(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    const std::string mark = "Set-Cookie: ";
    if (line.compare(0, mark.size(), mark) == 0) {
        std::string value = line.substr(mark.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        static_cast<Reply*>(out)->setCookies.push_back(value);
    }
    return size * count;
}

}  // namespace

// An empty cookie file name turns on the cookie engine without reading a file, so cookies from one
// reply are sent with later requests on this handle.
Client::Client() : m_curl(curl_easy_init()) { curl_easy_setopt(m_curl, CURLOPT_COOKIEFILE, ""); }
Client::~Client() { curl_easy_cleanup(m_curl); }

Reply Client::Get(const std::string& url, long timeoutMs) { return Perform(url, nullptr, "", timeoutMs); }

Reply Client::Post(const std::string& url, const std::string& body, const std::string& contentType, long timeoutMs) {
    return Perform(url, &body, contentType, timeoutMs);
}

Reply Client::Perform(const std::string& url, const std::string* body, const std::string& contentType, long timeoutMs) {
    Reply reply;
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Stops libcurl from using signals, which timeouts would otherwise rely on.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    struct curl_slist* headers = nullptr;
    if (body) {
        curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
        // POSTFIELDS does not copy the body, so the caller's string must outlive
        // curl_easy_perform, which it does here.
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
        // An empty Expect header stops libcurl from waiting for a 100 Continue before sending the
        // body.
        headers = curl_slist_append(headers, "Expect:");
    } else {
        // Needed because the handle is reused: without it, a GET after a POST would still post.
        curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);
    reply.code = curl_easy_perform(m_curl);
    // The status stays 0 when no response arrived, for example after a timeout.
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(m_curl, CURLINFO_CONTENT_TYPE, &type);
    if (type) reply.contentType = type;
    // The header list is detached before it is freed, so the handle keeps no pointer to freed
    // memory.
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return reply;
}

// Scans the jar in Netscape format and returns the value of the last cookie with this name, or ""
// if none has it.
std::string Client::Cookie(const std::string& name) {
    struct curl_slist* list = nullptr;
    curl_easy_getinfo(m_curl, CURLINFO_COOKIELIST, &list);
    std::string value;
    for (auto* item = list; item; item = item->next) {
        // Netscape format: domain, flag, path, secure, expiry, name, value (tab-separated).
        std::string line = item->data;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        if (fields.size() >= 7 && fields[5] == name) value = fields[6];
    }
    curl_slist_free_all(list);
    return value;
}

// Percent-encodes every byte except ASCII letters and digits, using upper-case hex. For example, a
// space becomes %20 and the UTF-8 bytes of 不 become %E4%B8%8D.
std::string Encode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Returns the MD5 of the bytes as 32 upper-case hex digits.
std::string Md5UpperHex(const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_md5(), nullptr);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}

}  // namespace lanxi::test
