/*
 * Runs one blocking HTTPS exchange per call, each on a fresh libcurl handle. The send method
 * checks the URL and headers, sets the options and gives libcurl three callbacks that share one
 * Transfer on its stack. Header lines and body bytes collect there, or body chunks go straight on
 * to the caller. A callback that stops the exchange leaves a flag in the Transfer, and kindOf
 * reads those flags before libcurl's own code to choose the error thrown. Between calls the client
 * keeps only its options, so no connection is reused.
 */
#include "VevivaCore/Net/HttpClient.h"

#include "VevivaCore/Net/Url.h"
#include "VevivaCore/Support/Text.h"

#include <curl/curl.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace veviva::net {
namespace {

// Global initialisation has to happen once per process and before the first handle; the
// constructor calls this, and call_once makes clients built on several threads wait for the same
// run.
void initializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Rounds up, because libcurl reads 0 as no limit: 0.0004 s becomes 1 ms rather than 0, and 1.5 s
// becomes 1500. The negated test also sends NaN to 0, and larger values, infinity included, stop
// at the biggest 32-bit number.
long milliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    double ms = std::ceil(seconds * 1000);
    return ms > 2147483647.0 ? 2147483647L : static_cast<long>(ms);
}

// State of one exchange, written by the callbacks while curl_easy_perform runs. The pointers are
// borrowed from send's arguments and are valid only during that call.
struct Transfer {
    const HttpClient::BodyChunk* onBody = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::size_t maxBytes = 0;
    HttpResponse response;
    bool stoppedByCaller = false;
    bool tooLarge = false;
};

// Returning a count other than the one received makes libcurl abort with a general write error.
// The flag set beforehand is what lets kindOf tell a caller's stop from an oversized reply.
std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    std::size_t length = size * count;
    try {
        // The pointer is set even when no callback was given, so the function itself is tested for
        // being empty. Streamed chunks return before the size check: maxBytes limits only a body
        // collected in memory.
        if (transfer->onBody && *transfer->onBody) {
            if (!(*transfer->onBody)(std::string_view(data, length))) {
                transfer->stoppedByCaller = true;
                return 0;
            }
            return length;
        }
        // Checked before appending, so the stored body never exceeds the limit. With a limit of
        // 16777216 and 16777000 bytes held, a chunk of 300 is refused, while one of 216 still
        // fits.
        if (transfer->response.body.size() + length > transfer->maxBytes) {
            transfer->tooLarge = true;
            return 0;
        }
        transfer->response.body.append(data, length);
        return length;
    } catch (...) {
        // Nothing may unwind through libcurl.
        transfer->stoppedByCaller = true;
        return 0;
    }
}

// Called by libcurl with one complete header line at a time. Repeated names are kept as separate
// entries in order of arrival, and a line without a colon, such as the blank one ending the head,
// is passed over.
std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    std::size_t length = size * count;
    try {
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // A new status line starts a new response (after a 1xx or a proxy's CONNECT reply).
        if (line.starts_with("HTTP/")) {
            transfer->response.headers.clear();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string name = text::lowercasedASCII(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            transfer->response.headers.emplace_back(std::move(name), std::string(value));
        }
    } catch (...) {
        return 0;
    }
    return length;
}

// Called by libcurl regularly, also while no data arrives, so a cancel flag is noticed on a
// stalled connection. A non-zero answer aborts the transfer.
int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->cancel && transfer->cancel->load()) {
        transfer->stoppedByCaller = true;
        return 1;
    }
    return 0;
}

// The flags come first: an abort from receiveBody reaches here as a plain write error, which would
// otherwise fall through to the network kind.
HttpError::Kind kindOf(CURLcode code, const Transfer& transfer) {
    if (transfer.stoppedByCaller) return HttpError::Kind::cancelled;
    if (transfer.tooLarge) return HttpError::Kind::responseTooLarge;
    switch (code) {
    case CURLE_URL_MALFORMAT: return HttpError::Kind::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpError::Kind::insecureURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::Kind::cannotResolveHost;
    case CURLE_COULDNT_CONNECT: return HttpError::Kind::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: return HttpError::Kind::secureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK: return HttpError::Kind::cancelled;
    default: return HttpError::Kind::network;
    }
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// Gives the first match when a name occurs more than once. The argument must already be in lower
// case, since stored names are and the comparison is exact.
std::optional<std::string> HttpResponse::header(std::string_view lowercaseName) const {
    for (const auto& [name, value] : headers)
        if (name == lowercaseName) return value;
    return std::nullopt;
}

HttpError::HttpError(Kind kind) : std::runtime_error(description(kind)), kind_(kind) {}

std::string HttpError::description(Kind kind) {
    switch (kind) {
    case Kind::badURL: return "接口地址无效。";
    case Kind::insecureURL: return "只能通过 HTTPS 发送请求。";
    case Kind::cannotResolveHost: return "找不到服务器。";
    case Kind::cannotConnect: return "无法连接到服务器。";
    case Kind::timedOut: return "请求超时。";
    case Kind::secureConnectionFailed: return "无法建立安全连接。";
    case Kind::cancelled: return "请求已取消。";
    case Kind::responseTooLarge: return "服务器的回复过大。";
    case Kind::badHeader: return "请求头无效。";
    case Kind::network: return "网络连接出错。";
    }
    return "网络连接出错。";
}

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : options_(std::move(options)) { initializeOnce(); }

HttpResponse HttpClient::send(const HttpRequest& request, const BodyChunk& onBody, const std::atomic<bool>* cancel) const {
    auto url = Url::parse(request.url);
    if (!url) throw HttpError(HttpError::Kind::badURL);
    // Compared as written: the scheme decides whether a key may travel, so no guessing.
    if (url->scheme != "https") throw HttpError(HttpError::Kind::insecureURL);
    if (cancel && cancel->load()) throw HttpError(HttpError::Kind::cancelled);

    // Owning the handle and lists through unique_ptr releases them on each throw below.
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) throw HttpError(HttpError::Kind::network);
    CURL* curl = handle.get();

    Transfer transfer;
    transfer.onBody = &onBody;
    transfer.cancel = cancel;
    transfer.maxBytes = options_.maxResponseBytes;

    auto append = [](std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
        // Appending to a non-empty list returns the same head pointer. The old owner must
        // therefore let go before reset, which would otherwise free the list it has just been
        // given. If appending fails, the old list is still owned and is freed during unwinding.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) throw HttpError(HttpError::Kind::network);
        (void)list.release();
        list.reset(grown);
    };
    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&](const std::string& line) { append(headers, line); };
    for (const auto& [name, value] : request.headers) {
        // A line break in a header would start another header: refuse rather than send.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            throw HttpError(HttpError::Kind::badHeader);
        addHeader(name + ": " + value);
    }
    addHeader("Expect:");  // no 100-continue round trip for larger bodies

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A 3xx reply comes back to the caller as an ordinary response with its status, and so do 4xx
    // and 5xx; only transport failures throw.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zadadizu");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(request.timeoutSeconds));
    curl_easy_setopt(
        curl, CURLOPT_CONNECTTIMEOUT_MS,
        milliseconds(request.connectTimeoutSeconds > 0 ? request.connectTimeoutSeconds : request.timeoutSeconds));
    if (options_.certificateAuthorities) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options_.certificateAuthorities->c_str());
        // Clears the built-in certificate directory, which would otherwise be trusted in addition
        // to the given bundle.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // The explicit size lets a body with zero bytes in it go out whole. POSTFIELDS does not
        // copy the data, so request.body has to stay unchanged until the transfer ends. For
        // methods other than POST, CUSTOMREQUEST replaces just the method word.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    std::unique_ptr<curl_slist, ListDeleter> resolved;
    for (const ResolveOverride& item : options_.resolve) append(resolved, item.curlForm());
    if (resolved) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolved.get());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default; without this line the cancel flag would not be
    // polled.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) throw HttpError(kindOf(code, transfer));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

}  // namespace veviva::net
