/*
 * Queues calls to core functions on one worker thread per module and posts each answer as a frame
 * to the port named in the call. A call passes from dispatch to enqueue, which checks its id and
 * picks a strand, then to run and execute, where the handler answers through a Reply. One mutex
 * guards queues, handlers and shutdown hooks; the post function, shutdown flag and posting count
 * are atomic. Handlers are registered on the first enqueue and threads start with the first known
 * call. Shutdown runs the hooks, joins the strands, stops the pool and then waits for posts in
 * progress.
 */
#include "Dispatcher.h"

#include "Modules.h"
#include "TestHooks.h"
#include "util/WorkerPool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

extern "C" void ambrel_buffer_free(AmbrelBuffer *buffer);

namespace core {

namespace {
// A name's position is its index into m_strands, so "peer_node" runs on strand 4. The array there
// has five places and must grow with this list.
const char *const kModules[] = {"identity", "fill", "msg", "net", "peer_node"};
} // namespace

// Each AMBREL_FN entry in the included list becomes one row. The table is built once and never
// changed, so pointers from functionInfo stay valid.
const std::vector<FunctionInfo> &functionTable() {
  static const std::vector<FunctionInfo> table = {
#define AMBREL_FN(id, module, name, args, result, err) {id, #module, #name, args, (err) != 0},
#include "bridge/CoreFunctions.def"
#undef AMBREL_FN
  };
  return table;
}

// Returns null for an unknown id. enqueue turns such calls away, which is why execute uses the
// result unchecked.
const FunctionInfo *functionInfo(int32_t id) {
  for (const auto &f : functionTable())
    if (f.id == id)
      return &f;
  return nullptr;
}

// ---- frames and replies ----------------------------------------------------------------

static Bytes frameWith(platform::bridge::Action action, const Bytes &payload) {
  Bytes f;
  f.reserve(payload.size() + 1);
  f.push_back(static_cast<uint8_t>(action));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

static Bytes textFrame(platform::bridge::Action action, const std::string &text) {
  WireWriter w;
  w.text(text);
  return frameWith(action, w.data());
}

Bytes successFrame(const Bytes &payload) {
  return frameWith(platform::bridge::Action::Success, payload);
}
Bytes errorFrame(const std::string &text) {
  return textFrame(platform::bridge::Action::Error, text);
}
Bytes faultFrame(const std::string &text) {
  return textFrame(platform::bridge::Action::Fault, text);
}
Bytes streamClosedFrame() {
  return frameWith(platform::bridge::Action::StreamClosed, {});
}

void post(int64_t port, const Bytes &frame) {
  Dispatcher::instance().post(port, frame);
}

// Gives the caller an answer even when the handler forgot one, so it isn't left waiting. After a
// hold rule this still reaches the port, because execute has switched holding off by then.
Reply::~Reply() {
  if (!m_answered)
    fault("the core function returned without an answer");
}

// The first answer wins: a handler that answers and then throws sends no second frame. The answer
// counts as given even when it is muted or held, and execute relies on that.
void Reply::send(const Bytes &frame) {
  if (m_answered)
    return;
  m_answered = true;
  if (m_holding)
    m_held = frame;
  else if (!m_muted)
    post(m_port, frame);
}

void Reply::ok() {
  send(successFrame());
}
void Reply::ok(WireWriter &result) {
  send(successFrame(result.data()));
}
void Reply::error(const std::string &text) {
  send(errorFrame(text));
}
void Reply::fault(const std::string &text) {
  send(faultFrame(text));
}

void registerHandler(FunctionId id, Handler handler) {
  Dispatcher::instance().registerHandler(id.value, std::move(handler));
}
void onShutdown(std::function<void()> hook) {
  Dispatcher::instance().onShutdown(std::move(hook));
}
bool shuttingDown() {
  return Dispatcher::instance().shuttingDown();
}

// ---- dispatcher ------------------------------------------------------------------------

void Dispatcher::BufferFree::operator()(AmbrelBuffer *b) const {
  ambrel_buffer_free(b);
}

Dispatcher &Dispatcher::instance() {
  // Never destroyed: threads of other libraries may still post while the process exits.
  static Dispatcher *d = new Dispatcher();
  return *d;
}

Dispatcher::Dispatcher() = default;
Dispatcher::~Dispatcher() = default;

// Threads that arrive during the first run wait for it to finish, so none meets a half-filled
// handler map. It also creates m_hooks, so enqueue must call it before touching them.
void Dispatcher::ensureReady() {
  std::call_once(m_ready, [this] {
    m_hooks =
        std::make_unique<TestHooks>(std::getenv("AMBREL_CORE_TRACE"), std::getenv("AMBREL_CORE_FAULTS"));
    registerHandler(fn::initApp.value, [](Call &call) { call.reply.ok(); }); // a module may replace it
    registerIdentityModule();
    registerFillModule();
    registerMsgModule();
    registerNetModule();
    registerPeerNodeModule();
  });
}

void Dispatcher::setPost(AmbrelPostFn post) {
  m_post.store(post);
}

void Dispatcher::post(int64_t port, const Bytes &frame) {
  // Counted before the check, so that shutdown, which sets the flag and then waits for the
  // count to reach zero, never returns while a frame is still being handed over.
  m_posting.fetch_add(1);
  // Without a post function the frame is dropped. The function gets a pointer into the caller's
  // frame and must copy whatever it wants to keep.
  if (!m_shutdown.load()) {
    if (AmbrelPostFn fn = m_post.load())
      fn(port, frame.data(), frame.size());
  }
  m_posting.fetch_sub(1);
}

void Dispatcher::registerHandler(int32_t id, Handler handler) {
  std::lock_guard lock(m_mutex);
  m_handlers[id] = std::move(handler);
}

void Dispatcher::onShutdown(std::function<void()> hook) {
  std::lock_guard lock(m_mutex);
  m_shutdownHooks.push_back(std::move(hook));
}

size_t Dispatcher::strandOf(const char *module) const {
  for (size_t i = 0; i < std::size(kModules); ++i)
    if (std::strcmp(kModules[i], module) == 0)
      return i;
  return 0;
}

// The task owns the buffer from here on and frees it even when enqueue drops the call. A null
// buffer reads as empty arguments, because readers then fall back to the empty bytes member.
void Dispatcher::dispatch(int32_t id, int64_t port, AmbrelBuffer *args) {
  Task task;
  task.id = id;
  task.port = port;
  task.buffer.reset(args);
  enqueue(std::move(task));
}

void Dispatcher::dispatch(int32_t id, int64_t port, Bytes args) {
  Task task;
  task.id = id;
  task.port = port;
  task.bytes = std::move(args);
  enqueue(std::move(task));
}

void Dispatcher::enqueue(Task task) {
  if (m_shutdown.load())
    return;
  ensureReady();
  const FunctionInfo *info = functionInfo(task.id);
  if (m_hooks->tracing()) {
    if (info) {
      const uint8_t *p = task.buffer ? task.buffer->data : task.bytes.data();
      const size_t n = task.buffer ? task.buffer->len : task.bytes.size();
      m_hooks->trace(*info, task.port, p, n);
    } else {
      FunctionInfo unknown{task.id, "", "<unknown>", "", false};
      m_hooks->trace(unknown, task.port, nullptr, 0);
    }
  }
  if (!info) {
    post(task.port, faultFrame("unknown core function " + std::to_string(task.id)));
    return;
  }
  std::lock_guard lock(m_mutex);
  // Checked again because shutdown sets the flag under this mutex: once it has, no task is queued
  // and no thread is started behind the joins.
  if (m_shutdown.load())
    return;
  if (!m_started) {
    m_started = true;
    for (size_t i = 0; i < m_strands.size(); ++i)
      m_strands[i].thread = std::thread([this, i] { run(i); });
  }
  Strand &strand = m_strands[strandOf(info->module)];
  strand.queue.push_back(std::move(task));
  strand.wake.notify_one();
}

void Dispatcher::run(size_t strand) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(m_mutex);
      // The condition also covers a task queued before this thread began to wait. Shutdown is
      // tested first, so tasks still queued at that point are dropped unanswered.
      m_strands[strand].wake.wait(lock,
                                  [&] { return m_shutdown.load() || !m_strands[strand].queue.empty(); });
      if (m_shutdown.load())
        return;
      task = std::move(m_strands[strand].queue.front());
      m_strands[strand].queue.pop_front();
    }
    execute(task);
  }
}

void Dispatcher::execute(Task &task) {
  const FunctionInfo *info = functionInfo(task.id);
  Handler handler;
  {
    // The handler is copied out so that it runs without the mutex and may itself dispatch or
    // register.
    std::lock_guard lock(m_mutex);
    auto it = m_handlers.find(task.id);
    if (it != m_handlers.end())
      handler = it->second;
  }
  Reply reply(task.port);

  const FaultRule *after = nullptr;
  const FaultRule *hold = nullptr;
  if (const auto *rules = m_hooks->rulesFor(task.id)) {
    // Rules act in their listed order. A delay of 100 followed by "before" waits 100 ms and then
    // answers with the error; the other way round, the delay is never reached. "After" and "hold"
    // are only noted here, and the last of each kind counts.
    for (const auto &rule : *rules) {
      switch (rule.when) {
      case FaultRule::When::Delay:
        std::this_thread::sleep_for(rule.delay);
        break;
      case FaultRule::When::Before:
        reply.error(rule.text);
        return;
      case FaultRule::When::Fault:
        reply.fault(rule.text);
        return;
      case FaultRule::When::After:
        after = &rule;
        break;
      case FaultRule::When::Hold:
        hold = &rule;
        break;
      }
    }
  }
  // An "after" rule beats a "hold" rule, since the answer to be held would be thrown away.
  reply.m_muted = after != nullptr;
  reply.m_holding = hold != nullptr && !after;

  if (!handler) {
    reply.fault(std::string(info->name) + " (function " + std::to_string(task.id) +
                ") is not available in this build");
  } else {
    const uint8_t *p = task.buffer ? task.buffer->data : task.bytes.data();
    const size_t n = task.buffer ? task.buffer->len : task.bytes.size();
    WireReader args(p, n);
    Call call{task.id, args, reply};
    try {
      handler(call);
    } catch (const platform::bridge::WireError &e) {
      reply.fault(std::string("bad arguments for ") + info->name + ": " + e.what());
    } catch (const std::exception &e) {
      if (info->hasErrorDecoder)
        reply.error(e.what());
      else
        reply.fault(e.what());
    } catch (...) {
      reply.fault(std::string("unexpected failure in ") + info->name);
    }
  }

  // The handler has run and its effects stand, but its answer was muted. Clearing both flags lets
  // send accept the rule's text as if it were the first answer.
  if (after) {
    reply.m_muted = false;
    reply.m_answered = false;
    reply.error(after->text);
  }
  if (reply.m_holding) {
    // Said on standard error, so that a test can end the process while the answer waits.
    std::fprintf(stderr, "ambrel-core: holding the answer of %s\n", info->name);
    std::fflush(stderr);
    // Sleeps on the strand's own thread, so later calls of the same module wait as well.
    std::this_thread::sleep_for(hold->delay);
    reply.m_holding = false;
    if (reply.m_answered)
      post(reply.m_port, reply.m_held);
  }
}

// A second call returns at once, even if the first is still working. The hooks are copied so that
// they run without the mutex and can use the dispatcher themselves.
void Dispatcher::shutdown() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(m_mutex);
    if (m_joined)
      return;
    m_joined = true;
    hooks = m_shutdownHooks;
  }
  // Module hooks run while posting still works, so a stream can say it closed.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    (*it)();
  {
    // Setting the flag under the mutex keeps a worker from missing the wake-up between testing its
    // condition and going to sleep. The lock is released before the joins because workers need it
    // to leave their wait.
    std::lock_guard lock(m_mutex);
    m_shutdown.store(true);
    for (auto &s : m_strands)
      s.wake.notify_all();
  }
  for (auto &s : m_strands)
    if (s.thread.joinable())
      s.thread.join();
  // After the strands: a call in flight may still have handed work to the pool.
  util::WorkerPool::instance().stop();
  while (m_posting.load() != 0)
    std::this_thread::yield();
}

} // namespace core
