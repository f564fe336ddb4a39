/*
 * Drives HTTP transfers through one libcurl multi handle on a single thread, started by the first
 * request. The calling thread prepares each transfer and queues it under a lock; the loop's thread
 * adds it to the multi handle, runs it and posts its outcome to the reply queue. Libcurl's wakeup
 * links the two sides, so that the loop can sleep while nothing happens.
 */
#include "client/platform/linux/CurlHttpClient.h"

#include <climits>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "client/platform/linux/HttpTransfer.h"

namespace qmt::platform {
namespace {

constexpr long kMaxIdleConnections = 8;

void deliver(Queue& queue, HttpClient::Reply reply, Result<HttpResponse> outcome) {
  queue.async([reply = std::move(reply), outcome = std::move(outcome)]() mutable {
    reply(std::move(outcome));
  });
}

CURLM* makeMultiHandle() {
  // Never undone: other parts of the process may use libcurl too.
  static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = initialized == CURLE_OK ? curl_multi_init() : nullptr;
  if (multi == nullptr) throw std::bad_alloc();
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  return multi;
}

}  // namespace

class CurlHttpClient::Loop {
 public:
  struct Job {
    std::unique_ptr<HttpTransfer> transfer;
    Reply reply;
  };

  explicit Loop(std::shared_ptr<Queue> replies)
      : replies_(std::move(replies)), multi_(makeMultiHandle()) {}

  HttpSockets& sockets() { return sockets_; }

  void submit(Job job) {
    {
      const std::lock_guard lock(mutex_);
      submitted_.push_back(std::move(job));
    }
    // A wakeup sent before the poll begins makes that poll return at once, so a job queued just
    // after takeSubmitted isn't left waiting.
    curl_multi_wakeup(multi_.get());
  }

  void run(const std::stop_token& stop) {
    // Without this wakeup a stop request would go unnoticed until some transfer stirred, as the
    // poll's own limit is INT_MAX milliseconds.
    const std::stop_callback wake(stop, [&] { curl_multi_wakeup(multi_.get()); });
    while (!stop.stop_requested()) {
      for (Job& job : takeSubmitted()) begin(std::move(job));
      int unused = 0;
      curl_multi_perform(multi_.get(), &unused);
      while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &unused)) {
        // Both fields are passed by value, because the message is invalid once `finish` removes
        // the handle.
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      // libcurl shortens the wait to the next time-out of its own.
      curl_multi_poll(multi_.get(), nullptr, 0, INT_MAX, nullptr);
    }
    // Transfers still active at a stop are dropped without calling their replies.
    for (const auto& [handle, job] : active_) curl_multi_remove_handle(multi_.get(), handle);
    active_.clear();
  }

 private:
  std::vector<Job> takeSubmitted() {
    const std::lock_guard lock(mutex_);
    return std::exchange(submitted_, {});
  }

  void begin(Job job) {
    CURL* handle = job.transfer->handle();
    if (const CURLMcode code = curl_multi_add_handle(multi_.get(), handle); code != CURLM_OK) {
      deliver(*replies_, std::move(job.reply),
              httpError(kHttpTransportFailed, curl_multi_strerror(code)));
      return;
    }
    active_.emplace(handle, std::move(job));
  }

  void finish(CURL* handle, CURLcode verdict) {
    curl_multi_remove_handle(multi_.get(), handle);
    Job job = std::move(active_.extract(handle).mapped());
    // An empty outcome asks for another run: the job goes back under the same handle, its reply
    // still unused.
    if (auto outcome = job.transfer->finish(verdict)) {
      deliver(*replies_, std::move(job.reply), *std::move(outcome));
    } else {
      begin(std::move(job));
    }
  }

  const std::shared_ptr<Queue> replies_;
  HttpSockets sockets_;
  // Destroyed after `active_` but before `sockets_`, the reverse of declaration.
  const Handle<CURLM, curl_multi_cleanup> multi_;
  std::map<CURL*, Job> active_;  // the loop's thread alone touches it

  std::mutex mutex_;
  std::vector<Job> submitted_;
};

void CurlHttpClient::send(HttpRequest request, Reply reply) {
  const auto loop = runningLoop();
  if (!loop) return;
  auto transfer = HttpTransfer::create(std::move(request), authorities_, loop->sockets());
  if (transfer) {
    loop->submit({*std::move(transfer), std::move(reply)});
  } else {
    deliver(*replies_, std::move(reply), httpError(kHttpRequestRefused, transfer.error()));
  }
}

void CurlHttpClient::shutDown() {
  thread_.stop();
  // Declared before the lock, so a last reference to the loop dies after the mutex is released.
  std::shared_ptr<Loop> dropped;
  const std::lock_guard lock(mutex_);
  dropped.swap(loop_);
}

std::shared_ptr<CurlHttpClient::Loop> CurlHttpClient::runningLoop() {
  const std::lock_guard lock(mutex_);
  if (thread_.stopped()) return nullptr;
  if (!loop_) {
    auto loop = std::make_shared<Loop>(replies_);
    // The thread shares ownership, so the loop outlives `run` whatever becomes of `loop_`.
    thread_.start([loop](const std::stop_token& stop) { loop->run(stop); });
    loop_ = std::move(loop);
  }
  return loop_;
}

}  // namespace qmt::platform
