/*
 * Publishes local files under fresh random uris and serves them over HTTP, counting per uri what
 * each download sent. Publish maps a new uri to a path and a ServeCounter. OnRequest looks that
 * uri up under lock_, then builds a CountedFileStream outside it that reports every byte read to
 * the same counter. Progress reads that counter. lock_ guards only published_, and each counter
 * has its own mutex, so a download in progress never holds the manager's lock.
 */
#include "chat/chat_file_uri_manager.h"

#include <memory>
#include <utility>

#include "chat_base/new_uuid_text.h"
#include "chat_base/stream.h"
#include "base/log.h"

namespace chat {

// Shared by the published entry and every stream serving that uri, so several concurrent downloads
// of one file add to a single record.
class ChatFileUriManager::ServeCounter {
 public:
  void Begin(int64_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    progress_.size = size;
    ++progress_.active;
  }
  void Sent(int64_t total) {
    std::lock_guard<std::mutex> guard(lock_);
    // Keeps the highest total any stream reached: with one download at 500 bytes and another at
    // 200, served stays 500.
    if (total > progress_.served) progress_.served = total;
  }
  void End(bool whole) {
    std::lock_guard<std::mutex> guard(lock_);
    --progress_.active;
    if (whole) ++progress_.completed;
  }
  FileServeProgress Get() {
    std::lock_guard<std::mutex> guard(lock_);
    FileServeProgress copy = progress_;
    // Progress returns a default-constructed value for an unknown uri, and this flag is set only
    // here.
    copy.published = true;
    return copy;
  }

 private:
  std::mutex lock_;
  FileServeProgress progress_;  // guarded by lock_
};

namespace {

// A published file's body: counts what the connection consumes, which is
// what went to the socket (copied or by sendfile), and whether the response
// got to the end before it was dropped.
class CountedFileStream : public chat_base::FileStream {
 public:
  CountedFileStream(const std::string& path,
                    std::shared_ptr<ChatFileUriManager::ServeCounter> counter)
      : FileStream(path), counter_(std::move(counter)) {}
  ~CountedFileStream() override {
    // Only a stream that reached Begin is counted, so one dropped on a 404 path leaves active
    // unchanged; the response counts as whole when sent_ reaches the size taken at Begin.
    if (begun_) counter_->End(sent_ >= size_);
  }

  // Called once the file is known to be served.
  void Begin() {
    size_ = Remaining();
    begun_ = true;
    counter_->Begin(size_);
  }

  int Read(void* destination, int length) override {
    const int n = FileStream::Read(destination, length);
    if (n > 0 && begun_) {
      sent_ += n;
      counter_->Sent(sent_);
    }
    return n;
  }

 private:
  std::shared_ptr<ChatFileUriManager::ServeCounter> counter_;
  bool begun_ = false;
  int64_t size_ = 0;
  int64_t sent_ = 0;
};

}  // namespace

const char ChatFileUriManager::kUriPattern[] = "/([a-zA-Z0-9_\\{\\}\\+\\-\\. ]+)";

ChatFileUriManager::ChatFileUriManager() : ChatFileUriManager(&chat_base::NewUuidText) {}

ChatFileUriManager::ChatFileUriManager(UuidGenerator generator)
    : generator_(std::move(generator)) {}

std::string ChatFileUriManager::Publish(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  // Bounded: a generator that keeps failing or repeating must not keep us
  // spinning while we hold the lock the file server also needs.
  for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
    std::string uri = generator_();
    // An empty uri or one already in use costs an attempt; after kPublishAttempts the empty result
    // tells the caller that nothing was published.
    if (uri.empty() || published_.count(uri)) continue;
    published_.emplace(uri, Entry{path, std::make_shared<ServeCounter>()});
    return uri;
  }
  LogMessage(kLogWarning, "FileUriManager: no fresh uri for %s", path.c_str());
  return std::string();
}

void ChatFileUriManager::OnRequest(const chat_http::HttpRequest& request,
                                   chat_http::HttpResponse& response) {
  LogMessage(kLogDebug, "FileUriManager OnRequest req: %s", request.url.c_str());
  if (request.matches.size() < 2) {
    response.status = 404;
    response.reason = "Not Found";
    return;
  }
  Entry entry;
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Group 1 of kUriPattern is the name after the leading slash.
    auto it = published_.find(request.MatchText(1));
    if (it != published_.end()) {
      entry = it->second;
      found = true;
    }
  }
  if (!found) {
    response.status = 404;
    response.reason = "Not Found";
    return;
  }
  auto file = std::make_unique<CountedFileStream>(entry.path, entry.counter);
  const int64_t size = file->Remaining();
  // A file that cannot be opened or is empty gets a 404 before Begin, so its counter records
  // nothing.
  if (!file->IsOpen() || size == 0) {
    response.status = 404;
    response.reason = "Not Found";
    return;
  }
  file->Begin();
  response.status = 200;
  response.reason = "OK";
  response.AddHeader("Content-Type", "application/octet-stream");
  response.AddHeader("Content-Length", std::to_string(size));
  response.body = std::move(file);
}

FileServeProgress ChatFileUriManager::Progress(const std::string& uri) {
  std::shared_ptr<ServeCounter> counter;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = published_.find(uri);
    if (it == published_.end()) return FileServeProgress();
    counter = it->second.counter;
  }
  // Read after releasing lock_, so waiting on a busy counter never holds up Publish or OnRequest.
  return counter->Get();
}

}  // namespace chat
