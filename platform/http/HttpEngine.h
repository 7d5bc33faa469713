// The engine under HttpClient: the network thread that runs every exchange of one client, and
// the state of one exchange that it shares with the caller's side.
#pragma once

#include "HttpClient.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::http {

// One exchange, shared by the caller's side and the network thread. Fields under `lock` are
// touched by both; the others by the network thread only, or set before it starts.
struct Transfer : std::enable_shared_from_this<Transfer> {
  using Clock = std::chrono::steady_clock;

  Request request;
  bool streaming = false;
  std::weak_ptr<HttpClient::Engine> engine;
  std::shared_ptr<const QList<QByteArray>> authorities; // PEM

  std::mutex lock;
  QObject *notifier = nullptr; // lives on the caller's thread; posted to, never touched here
  bool wakePending = false;
  bool headReady = false;
  Head head;
  std::deque<QByteArray> chunks;
  qint64 queued = 0;
  bool paused = false;
  bool resumeRequested = false;
  bool cancelRequested = false;
  bool done = false;
  std::optional<HttpFailure> failure;
  QByteArray collected;

  // The caller's coroutine waiting for news; caller's thread only.
  std::coroutine_handle<> waiter;

  // Network thread only.
  CURL *easy = nullptr;
  curl_slist *headerList = nullptr;
  curl_slist *connectTo = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  Head building;
  qint64 headerBytes = 0;
  int interimAnswers = 0; // 1xx heads before the one being read
  bool finalHead = false;
  qint64 received = 0;
  qint64 discarded = 0;
  Clock::time_point started, lastByte;
  std::optional<HttpFailure> abortWith;

  QString host() const { return request.url.host(); }

  // Tells the caller's side, at most one event pending at a time, so a busy caller's event
  // queue does not fill with news of one exchange. Called with `lock` held.
  void notifyLocked();

  HttpFailure failed(Failure kind, const QString &text, qint64 counted = 0) const;

  HttpFailure endless() const;
  HttpFailure tooLarge(qint64 counted, qint64 cap) const;
};

class HttpClient::Engine : public std::enable_shared_from_this<Engine> {
public:
  Engine();
  ~Engine();

  void submit(std::shared_ptr<Transfer> transfer);
  void wake();
  void addAuthorities(const QList<QSslCertificate> &authorities);
  qint64 connectionsOpened() const;

private:
  void run();
  void start(std::shared_ptr<Transfer> t);
  static CURLcode onSslContext(CURL *, void *context, void *data);
  static int onConnected(void *p, char *, char *, int, int);
  static size_t onHeader(char *data, size_t size, size_t count, void *p);
  static size_t onBody(char *data, size_t size, size_t count, void *p);
  void applyRequests();
  std::chrono::milliseconds checkDeadlines();
  HttpFailure failureOf(Transfer *t, CURLcode code) const;
  void finish(Transfer *t, CURLcode code);
  void end(Transfer *t, std::optional<HttpFailure> failure);

  CURLM *m_multi = nullptr;
  std::thread m_thread;
  std::mutex m_lock;
  bool m_stop = false;
  std::vector<std::shared_ptr<Transfer>> m_incoming;
  QList<QByteArray> m_authorities;
  std::vector<std::shared_ptr<Transfer>> m_active; // network thread only
  std::atomic<qint64> m_connects{0};
};

} // namespace platform::http
