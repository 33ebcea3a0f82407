// The outgoing client on libcurl. Each exchange borrows one easy handle inside one multi handle
// from the client's pool and gives it back, so the connections to a source (and the certificate
// store that the multi handle caches) serve later exchanges on any thread; the multi handle's
// poll also watches the page's socket: when the page hangs up, the exchange ends at once.
#ifdef _WIN32
// Before OpenSSL's headers, which take back the names that wincrypt.h defines as macros.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#endif
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <tbb/concurrent_queue.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/client.hpp"
#include "platform/socket.hpp"

namespace mirt {

namespace {

#ifdef _WIN32
// Whether Windows trusts a root of its store to vouch for servers now. Windows keeps such limits
// beside the certificate, where OpenSSL would never see them: an entry may be set aside for other
// uses, or for none.
bool trustedForServers(const CERT_CONTEXT* entry) {
    if (CertVerifyTimeValidity(nullptr, entry->pCertInfo) != 0) return false;
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(entry, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size)) return false;
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!CertGetEnhancedKeyUsage(entry, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) return false;
    // An empty list means every use when nothing was set, and no use at all otherwise.
    if (usage->cUsageIdentifier == 0) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) return true;
    return false;
}

// Windows keeps the roots it trusts in its own certificate store, not in a file that curl
// knows of: a curl built for Windows usually names no bundle at all.
void addWindowsRoots(X509_STORE* store) {
    HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    if (!roots) return;
    const CERT_CONTEXT* entry = nullptr;
    while ((entry = CertEnumCertificatesInStore(roots, entry))) {
        if (!trustedForServers(entry)) continue;
        const unsigned char* der = entry->pbCertEncoded;
        if (X509* cert = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded))) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
    }
    CertCloseStore(roots, 0);
}
#endif

// The certificates the client trusts: the system's (the bundle curl was built to load, and on
// Windows the system's own store), and the extra ones of the settings, read once into one store
// that every connection shares. Left to curl, each handle would read the system's bundle again,
// which costs tens of milliseconds of processor time and a megabyte of memory per handle.
class Authorities {
public:
    explicit Authorities(const std::string& extraFile) : store_(X509_STORE_new()) {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info->cainfo) X509_STORE_load_file(store_, info->cainfo);
        if (info->capath) X509_STORE_load_path(store_, info->capath);
#ifdef _WIN32
        addWindowsRoots(store_);
#endif
        // The flags curl itself sets on a store it loads.
        X509_STORE_set_flags(store_, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        if (extraFile.empty()) return;
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(extraFile.c_str(), "rb"), std::fclose);
        if (!f) return;
        while (X509* cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store_, cert);
            X509_free(cert);
        }
    }
    ~Authorities() { X509_STORE_free(store_); }
    Authorities(const Authorities&) = delete;
    Authorities& operator=(const Authorities&) = delete;

    static CURLcode useIn(CURL*, void* sslContext, void* self) {
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<Authorities*>(self)->store_);
        return CURLE_OK;
    }

private:
    X509_STORE* store_;
};

struct Handles {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    ~Handles() {
        curl_multi_cleanup(multi);
        curl_easy_cleanup(easy);
    }
};

// Handles waiting for their next exchange. Every page connection has a thread of its own and
// the page opens new connections all the time: handles kept per thread would make most
// exchanges load the certificate store and shake hands with the source afresh. Each client
// has a pool of its own, so a connection verified with one client's authorities never serves
// another client.
class HandlePool {
public:
    ~HandlePool() {
        Handles* h = nullptr;
        while (idle_.try_pop(h)) delete h;
    }
    std::unique_ptr<Handles> take() {
        Handles* h = nullptr;
        if (idle_.try_pop(h)) return std::unique_ptr<Handles>(h);
        return std::make_unique<Handles>();
    }
    void give(std::unique_ptr<Handles> h) { idle_.push(h.release()); }

private:
    tbb::concurrent_queue<Handles*> idle_;
};

// The state of one exchange, seen by curl's callbacks.
struct Transfer {
    Receiver* receiver;
    Headers headers;
    int status = 0;
    bool headStarts = true;  // the next header line is a status line
    bool answered = false;
    bool stopped = false;

    bool announce(CURL* easy) {
        answered = true;
        const char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        if (!receiver->head(status, headers, url ? url : "")) stopped = true;
        return !stopped;
    }

    // An answer curl goes on from: an interim one, or a redirect it follows. curl takes the
    // first "Location" that is not empty, so an empty one before it does not end the exchange.
    bool passedOver() const {
        if (status >= 100 && status < 200) return true;
        if (status < 300 || status >= 400) return false;
        for (const auto& h : headers.list())
            if (equalNoCase(h.name, "Location") && !h.value.empty()) return true;
        return false;
    }

    static size_t onHeader(char* data, size_t, size_t size, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        std::string_view line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) {
            // A head is complete. Its status is the one the client read: it also decides by that
            // one whether to follow, and it reads status lines more leniently than a plain parse.
            long code = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
            t.status = static_cast<int>(code);
            t.headStarts = true;
            if (t.answered || t.passedOver()) return size;
            // A status the client could not read at all is no answer.
            if (t.status < 100 || t.status > 999) return 0;
            // The receiver learns of the final answer now, not with the first body byte, which
            // may come late or never.
            if (!t.announce(t.easy)) return 0;
        } else if (t.headStarts) {
            // The status line: every answer of the exchange (redirects, interim answers) starts
            // afresh.
            t.headers = {};
            t.headStarts = false;
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            t.headers.add(line.substr(0, colon), value);
        }
        return size;
    }

    static size_t onBody(char* data, size_t, size_t size, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        CURL* easy = t.easy;
        if (!t.answered && !t.announce(easy)) return CURL_WRITEFUNC_ERROR;
        if (!t.receiver->body({data, size})) {
            t.stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return size;
    }

    CURL* easy = nullptr;
};

class CurlClient final : public HttpClient {
public:
    explicit CurlClient(const ClientSettings& settings)
        : settings_(settings), authorities_(settings.caFile) {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Exchange run(const Outgoing& request, Peer page, Receiver& receiver) override {
        auto borrowed = pool_.take();
        Handles& handles = *borrowed;
        CURL* easy = handles.easy;
        Transfer transfer{&receiver};
        transfer.easy = easy;

        curl_slist* headers = nullptr;
        for (const auto& h : request.headers)
            headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
        // curl decodes only when it knows the codings; without a request for compression it
        // still knows them all but sends no "Accept-Encoding" (the empty header removes it).
        if (!request.compressed) headers = curl_slist_append(headers, "Accept-Encoding:");
        std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);

        curl_easy_reset(easy);
        configure(easy, request, headers, transfer);
        curl_multi_add_handle(handles.multi, easy);
        Exchange result = drive(handles.multi, easy, page, transfer);
        curl_multi_remove_handle(handles.multi, easy);
        pool_.give(std::move(borrowed));
        return result;
    }

private:
    void configure(CURL* easy, const Outgoing& request, curl_slist* headers, Transfer& transfer) {
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        // The first request and the redirects together make at most maxRequests.
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(settings_.maxRequests - 1));
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
        // Straight to the source, never through a proxy: the empty texts keep curl from taking
        // one (or a list of exceptions) from the environment, which would also catch the probe
        // to the loopback.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
        if (request.http1) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        // A source may compress without being asked; the receiver gets the decoded bytes anyway.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        if (request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        } else if (request.method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // curl loads nothing itself; the shared store comes in through the callback.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Authorities::useIn);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &authorities_);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    }

    // True when the page hung up. A page that sends its next request early keeps its socket
    // readable, so it is watched no longer.
    static bool pageGone(Peer page, bool& watching) {
        bool readable = false;
        if (net::hungUp(page.socket, readable)) return true;
        watching = !readable;
        return false;
    }

    static Exchange drive(CURLM* multi, CURL* easy, Peer page, Transfer& transfer) {
        curl_waitfd watch{static_cast<curl_socket_t>(page.socket), CURL_WAIT_POLLIN, 0};
        bool watching = page.socket != -1;
        // Looked at once before the first step, which may already connect and send: a page that
        // went away during an earlier exchange gets no request sent on its behalf.
        if (watching && pageGone(page, watching))
            return {Exchange::End::cancelled, false, "the page went away"};
        for (;;) {
            int running = 0;
            curl_multi_perform(multi, &running);
            if (running == 0) break;
            if (transfer.answered && !transfer.receiver->waiting()) {
                transfer.stopped = true;
                return {Exchange::End::stopped, true, {}};
            }
            watch.revents = 0;
            curl_multi_poll(multi, watching ? &watch : nullptr, watching ? 1 : 0, 1000, nullptr);
            if (watching && watch.revents && pageGone(page, watching))
                return {Exchange::End::cancelled, transfer.answered, "the page went away"};
        }
        CURLcode code = CURLE_OK;
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE && m->easy_handle == easy) code = m->data.result;

        if (transfer.stopped) return {Exchange::End::stopped, transfer.answered, {}};
        if (code != CURLE_OK) return {Exchange::End::failed, transfer.answered, curl_easy_strerror(code)};
        if (!transfer.answered && !transfer.announce(easy)) return {Exchange::End::stopped, true, {}};
        return {Exchange::End::complete, true, {}};
    }

    ClientSettings settings_;
    Authorities authorities_;
    HandlePool pool_;  // last member: its handles go before the settings they point at
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(const ClientSettings& settings) {
    return std::make_unique<CurlClient>(settings);
}

}  // namespace mirt
