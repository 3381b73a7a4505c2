/*
 * Sends HTTP requests with libcurl: post sends a body and returns the whole answer, and downLoad
 * streams the answer into the caller's DownCb with progress reports. Each call builds its own easy
 * handle on the calling thread, after GlobalInit has run curl_global_init once. Finish turns the
 * outcome into a QNResponse: a negated libcurl code with a message, or the HTTP status with the
 * body. Init stores a web address under a mutex that WebAddress reads back; the request methods
 * here don't read it.
 */
#include "tesselnet/ru_doveri.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <memory>
#include <mutex>

namespace RU_Doveri {
namespace {

// Answers bigger than this are not held in memory.
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;

// call_once runs curl_global_init a single time even when several threads start requests at once;
// libcurl's global init must not run concurrently.
std::once_flag g_global_once;
std::mutex g_address_mutex;
std::string g_web_address;  // guarded by g_address_mutex

void GlobalInit() {
  std::call_once(g_global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// OpenSSL keeps state for each thread that used it (its error queue, its
// random generators), freed by a key destructor when the thread ends. A
// thread pool's worker may end after OpenSSL's exit handler deleted that key
// (a pool's wait returns before its threads' key destructors run), and its
// state is lost. So each request releases its thread's state when it ends,
// after its handle is gone; the next use on the thread builds it afresh.
struct ThreadStateRelease {
  ~ThreadStateRelease() { OPENSSL_thread_stop(); }
};

struct EasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Returning fewer bytes than libcurl passed in makes it abort the transfer with a write error, so
// an answer over kMaxBodyBytes fails instead of being cut short: with 64 MiB minus 10 bytes held,
// a 16 KiB chunk returns 0.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() + n > kMaxBodyBytes) return 0;
  body->append(data, n);
  return n;
}

// Makes the result of a finished transfer; see the header's status rule.
QNResponse Finish(CURL* curl, CURLcode code, const char* error_text, std::string body) {
  QNResponse response;
  if (code != CURLE_OK) {
    // For example, CURLE_COULDNT_CONNECT (7) becomes status -7, so negative statuses are transport
    // failures and positive ones are HTTP codes.
    response.status = -static_cast<int>(code);
    // The buffer was zeroed before the transfer, so an empty first byte means libcurl left no
    // detail.
    response.body = error_text[0] ? error_text : curl_easy_strerror(code);
    return response;
  }
  long http = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http);
  response.status = static_cast<int>(http);
  response.body = http > 0 ? std::move(body) : std::string("no HTTP answer");
  return response;
}

// libcurl writes into error_text until the transfer ends, so the caller's buffer must outlive
// curl_easy_perform.
void CommonOptions(CURL* curl, const std::string& url, char* error_text) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // Signals would hit whichever thread happens to run; timeouts use threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  // A transfer slower than 1 byte/s for 60 s is aborted, which ends a stalled connection even when
  // no total timeout is set.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
}

// State of one download, shared by DownloadWrite and DownloadProgress through the handle's user
// pointers.
struct Download {
  CURL* curl = nullptr;
  VUDod::DownCb* cb = nullptr;
  std::string reason;  // body of a non-2xx answer
  bool success_status = false;
  bool status_known = false;
  // Starting at -1 lets the first report through.
  curl_off_t last_total = -1;
  curl_off_t last_now = -1;
  curl_off_t received = 0;
};

void Report(Download* d, curl_off_t total, curl_off_t now) {
  // Nothing is reported before a 2xx status is seen. libcurl calls the progress function often, so
  // a repeated (total, now) pair is skipped.
  if (!d->success_status || (total == d->last_total && now == d->last_now)) return;
  d->last_total = total;
  d->last_now = now;
  if (d->cb->progress) {
    d->cb->progress(d->cb, static_cast<double>(total), static_cast<double>(now));
  } else if (d->cb->fraction) {
    *d->cb->fraction = total > 0 ? static_cast<double>(now) / static_cast<double>(total) : 0.0;
  }
}

size_t DownloadWrite(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  size_t n = size * count;
  // The status is read on the first chunk, once the headers are complete, and kept for the rest of
  // the transfer.
  if (!d->status_known) {
    long http = 0;
    curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &http);
    d->success_status = http >= 200 && http < 300;
    d->status_known = true;
  }
  // The body of a non-2xx answer goes to reason, under the same size cap, and never to the
  // caller's sink.
  if (!d->success_status) return AppendBody(data, size, count, &d->reason);
  size_t taken = n;
  // A short count from the sink aborts the transfer. With neither write nor file set, the data is
  // counted and dropped.
  if (d->cb->write)
    taken = d->cb->write(data, 1, n, d->cb);
  else if (d->cb->file)
    taken = fwrite(data, 1, n, d->cb->file);
  d->received += static_cast<curl_off_t>(taken);
  return taken;
}

int DownloadProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  Report(static_cast<Download*>(user), total, now);
  // Returning 0 lets the transfer continue.
  return 0;
}

}  // namespace

bool Init(const std::string& web_address) {
  GlobalInit();
  std::lock_guard<std::mutex> lock(g_address_mutex);
  g_web_address = web_address;
  return true;
}

std::string WebAddress() {
  std::lock_guard<std::mutex> lock(g_address_mutex);
  return g_web_address;
}

VUDod::VUDod(const std::string& base_url) : base_url_(base_url) {}

void VUDod::appendHeader(const std::string& name, const std::string& value) {
  headers_.push_back(name + ": " + value);
}

std::string VUDod::FullUrl(const std::string& url) const {
  if (base_url_.empty() || url.find("://") != std::string::npos) return url;
  return base_url_ + url;
}

QNResponse VUDod::post(const std::string& url, const std::string& body) {
  GlobalInit();
  // Locals are destroyed in reverse order, so the handle is cleaned up before the thread's OpenSSL
  // state is released.
  const ThreadStateRelease release;  // outlives the handle below
  Easy curl(curl_easy_init());
  if (!curl) return {-static_cast<int>(CURLE_FAILED_INIT), "curl_easy_init failed"};
  char error_text[CURL_ERROR_SIZE] = {0};
  std::string full = FullUrl(url);
  CommonOptions(curl.get(), full, error_text);
  Slist headers;
  for (const auto& header : headers_) {
    // On failure, headers still owns the list and frees it on return. release() keeps the old head
    // from being freed when the pointer is replaced.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (!grown) return {-static_cast<int>(CURLE_OUT_OF_MEMORY), "out of memory"};
    headers.release();
    headers.reset(grown);
  }
  if (headers) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  // The explicit size lets the body contain zero bytes. libcurl reads body in place, so body must
  // stay alive through perform.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  if (!verify_peer_) {
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!ca_file_.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file_.c_str());
  if (timeout_ms_ > 0) curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeout_ms_);
  std::string answer;
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  CURLcode code = curl_easy_perform(curl.get());
  return Finish(curl.get(), code, error_text, std::move(answer));
}

QNResponse VUDod::downLoad(const std::string& url, DownCb& cb, long long resume_from,
                           long long timeout_ms) {
  GlobalInit();
  const ThreadStateRelease release;  // outlives the handle below
  Easy curl(curl_easy_init());
  if (!curl) return {-static_cast<int>(CURLE_FAILED_INIT), "curl_easy_init failed"};
  char error_text[CURL_ERROR_SIZE] = {0};
  CommonOptions(curl.get(), url, error_text);
  Download d;
  d.curl = curl.get();
  d.cb = &cb;
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, DownloadWrite);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, DownloadProgress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &d);
  if (resume_from > 0)
    curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resume_from));
  if (timeout_ms > 0)
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  CURLcode code = curl_easy_perform(curl.get());
  // The body is empty here because a 2xx answer went to the caller's sink.
  QNResponse response = Finish(curl.get(), code, error_text, std::string());
  if (code != CURLE_OK) return response;
  if (response.status >= 200 && response.status < 300) {
    // An empty 2xx body never reached the write callback.
    d.success_status = true;
    curl_off_t total = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // When the length is unknown, the bytes received stand in for the total in the final report.
    Report(&d, total > 0 ? total : d.received, d.received);
  } else {
    // For a non-2xx status, the answer collected in reason becomes the body.
    response.body = std::move(d.reason);
  }
  return response;
}

}  // namespace RU_Doveri
