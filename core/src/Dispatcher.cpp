#include "Dispatcher.h"

#include "Modules.h"

#include <cstring>
#include <exception>

namespace core {

namespace {
const char *const kModules[] = {"identity", "fill", "msg", "net", "peer_node"};
} // namespace

const std::vector<FunctionInfo> &functionTable() {
  static const std::vector<FunctionInfo> table = {
#define AMBREL_FN(id, module, name, args, result, err) {id, #module, #name, args, (err) != 0},
#include "bridge/CoreFunctions.def"
#undef AMBREL_FN
  };
  return table;
}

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

Bytes successFrame(const Bytes &payload) { return frameWith(platform::bridge::Action::Success, payload); }
Bytes errorFrame(const std::string &text) { return textFrame(platform::bridge::Action::Error, text); }
Bytes faultFrame(const std::string &text) { return textFrame(platform::bridge::Action::Fault, text); }
Bytes streamClosedFrame() { return frameWith(platform::bridge::Action::StreamClosed, {}); }

void post(int64_t port, const Bytes &frame) { Dispatcher::instance().post(port, frame); }

Reply::~Reply() {
  if (!m_answered)
    fault("the core function returned without an answer");
}

void Reply::send(const Bytes &frame) {
  if (m_answered)
    return;
  m_answered = true;
  post(m_port, frame);
}

void Reply::ok() { send(successFrame()); }
void Reply::ok(WireWriter &result) { send(successFrame(result.data())); }
void Reply::error(const std::string &text) { send(errorFrame(text)); }
void Reply::fault(const std::string &text) { send(faultFrame(text)); }

void registerHandler(int32_t id, Handler handler) { Dispatcher::instance().registerHandler(id, std::move(handler)); }
void onShutdown(std::function<void()> hook) { Dispatcher::instance().onShutdown(std::move(hook)); }
bool shuttingDown() { return Dispatcher::instance().shuttingDown(); }

// ---- dispatcher ------------------------------------------------------------------------

Dispatcher &Dispatcher::instance() {
  // Never destroyed: threads of other libraries may still post while the process exits.
  static Dispatcher *d = new Dispatcher();
  return *d;
}

Dispatcher::Dispatcher() {
  registerHandler(26, [](Call &call) { call.reply.ok(); }); // initApp
  registerIdentityModule();
  registerFillModule();
  registerMsgModule();
  registerNetModule();
  registerPeerNodeModule();
}

Dispatcher::~Dispatcher() = default;

void Dispatcher::setPost(AmbrelPostFn post) { m_post.store(post); }

void Dispatcher::post(int64_t port, const Bytes &frame) {
  if (m_shutdown.load())
    return;
  if (AmbrelPostFn fn = m_post.load())
    fn(port, frame.data(), frame.size());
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

void Dispatcher::dispatch(int32_t id, int64_t port, Bytes args) {
  if (m_shutdown.load())
    return;
  const FunctionInfo *info = functionInfo(id);
  if (!info) {
    post(port, faultFrame("unknown core function " + std::to_string(id)));
    return;
  }
  std::lock_guard lock(m_mutex);
  if (!m_started) {
    m_started = true;
    for (size_t i = 0; i < m_strands.size(); ++i)
      m_strands[i].thread = std::thread([this, i] { run(i); });
  }
  m_strands[strandOf(info->module)].queue.push_back(Task{id, port, std::move(args)});
  m_wake.notify_all();
}

void Dispatcher::run(size_t strand) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [&] { return m_shutdown.load() || !m_strands[strand].queue.empty(); });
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
    std::lock_guard lock(m_mutex);
    auto it = m_handlers.find(task.id);
    if (it != m_handlers.end())
      handler = it->second;
  }
  Reply reply(task.port);
  if (!handler) {
    reply.fault(std::string(info->name) + " (function " + std::to_string(task.id) +
                ") is not available in this build");
    return;
  }
  WireReader args(task.args);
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

void Dispatcher::shutdown() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(m_mutex);
    if (m_joined)
      return;
    hooks = m_shutdownHooks;
  }
  // Module hooks run while posting still works, so a stream can say it closed.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    (*it)();
  {
    std::lock_guard lock(m_mutex);
    m_shutdown.store(true);
    m_joined = true;
    m_wake.notify_all();
  }
  for (auto &s : m_strands)
    if (s.thread.joinable())
      s.thread.join();
}

} // namespace core
