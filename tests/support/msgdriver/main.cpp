// A small process of the application library for the loopback messaging tests: one identity in
// its own data folder (XDG_DATA_HOME), driven by one command per line on stdin, one answer per
// line on stdout ("ok ..." or "err ..."). The debug log goes to stderr. It stops by itself on
// "quit", when stdin closes, or after its time limit.
//
// Group commands (gcreate, gsend, gadd, gleave, group, gthread, gwait, gresolve) are described
// at handleGroup; "rotate" rotates the identity's keys with the flow's follow-ups; "resolve
// <vlad>" and "presence <vlad>" answer what this installation reads of another.
//
// "backup <passphrase>" and "restore <path> <passphrase>" run the encrypted backup service.
//
// Start options: "--peers=LIST" is handled as at application start (after "init");
// "--limit=SECONDS" bounds its life (default 300).
#include "ambrel/Ambrel.h"
#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"
#include "backup/BackupService.h"
#include "identity/AppInstance.h"
#include "identity/IdentityController.h"
#include "identity/flows/IdentityKeyRotation.h"
#include "messaging/GroupConversations.h"
#include "messaging/GroupFanOut.h"
#include "messaging/GroupMessaging.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "peers/PeerAutowire.h"
#include "peers/PeerNodeController.h"
#include "settings/SettingsController.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <string>
#include <thread>

namespace {

using namespace tallowmark;

qint64 monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void reply(const QString &line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

QString rest(const QStringList &words, int from) {
  return words.mid(from).join(QLatin1Char(' '));
}

struct Driver {
  QStringList arguments;
  std::deque<QString> queue;
  bool busy = false;
  QString ownerId;
  QString folder;
  QString vladHex;
  // First time this process saw each incoming body in its store, by thread and body.
  QHash<QString, qint64> seenAt;
  QHash<QString, qint64> durableAt;
  bool followingNode = false;

  QString bootstrap() const { return SettingsController::instance().defaultPeer.trimmed(); }
  OwnerContext owner() const { return OwnerContext{folder, ownerId, bootstrap()}; }

  void noteIncoming() {
    if (ownerId.isEmpty())
      return;
    const qint64 t = monotonicNs();
    QStringList fresh;
    for (const auto &c : MessagingStore::instance().contacts(ownerId))
      for (const auto &m : MessagingStore::instance().messagesWith(ownerId, c.vladHex))
        if (!m.mine) {
          const QString key = c.vladHex + QLatin1Char('\n') + m.body;
          if (!seenAt.contains(key)) {
            seenAt.insert(key, t);
            fresh.append(key);
          }
        }
    if (!fresh.isEmpty())
      noteDurable(fresh);
  }

  // When the store's write that holds them is on disk.
  QCoro::Task<void> noteDurable(QStringList keys) {
    try {
      co_await MessagingStore::instance().saved();
    } catch (const std::exception &) {
      co_return;
    }
    const qint64 t = monotonicNs();
    for (const QString &k : keys)
      durableAt.insert(k, t);
  }

  void enqueue(const QString &line) {
    queue.push_back(line);
    pump();
  }

  void pump() {
    if (busy || queue.empty())
      return;
    busy = true;
    const QString line = queue.front();
    queue.pop_front();
    handle(line).then([this] {
      busy = false;
      pump();
    });
  }

  bool servicesLoaded = false;

  // The core and the stores, once; no identity is made.
  QCoro::Task<void> loadServices() {
    if (servicesLoaded)
      co_return;
    servicesLoaded = true;
    co_await ambrel::Ambrel::init();
    co_await IdentityController::instance().load(AppInstance::id(), true);
    co_await SettingsController::instance().load();
    co_await MessagingStore::instance().load();
    GroupMessaging::registerHandler();
    QObject::connect(&MessagingStore::instance(), &MessagingStore::changed, [this] { noteIncoming(); });
  }

  QCoro::Task<void> init() {
    co_await loadServices();
    auto &identities = IdentityController::instance();
    if (!identities.active()) {
      const QString nickname = QStringLiteral("driver");
      const QString purpose = QStringLiteral("personal");
      const IdentityRecord record = co_await identities.addIdentity(nickname, purpose);
      const QString dir = identities.dirForId(record.id);
      const ambrel::GeneratedIdentity generated = co_await ambrel::identity::generateIdentity(dir);
      co_await ambrel::KeyVault::storeGenerated(dir, generated);
      QFile vladFile(dir + QStringLiteral("/log/vlad.bin"));
      QString hex;
      if (vladFile.open(QIODevice::ReadOnly))
        hex = QString::fromLatin1(vladFile.readAll().toHex());
      IdentityChanges changes;
      changes.vlad = generated.plog.vlad;
      changes.vladHex = hex;
      co_await identities.updateIdentity(record.id, changes);
    }
    const auto active = identities.active();
    ownerId = active->id;
    folder = *identities.activeDir();
    vladHex = active->vladHex;
    noteIncoming();
  }

  QCoro::Task<void> handle(QString line) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
      co_return;
    const QString cmd = words.first();
    try {
      if (cmd == QLatin1String("init")) {
        co_await init();
        reply(QStringLiteral("ok %1 %2").arg(ownerId, vladHex));
        const QStringList peers = PeerAutowire::parse(arguments);
        if (!peers.isEmpty())
          PeerAutowire::run(peers);
      } else if (cmd == QLatin1String("backup") && words.size() >= 2) {
        // backup <passphrase>: an encrypted backup of the active identity; its path.
        const QString passphrase = rest(words, 1);
        const QString path = co_await BackupService::instance().createBackup(passphrase);
        reply(QStringLiteral("ok ") + path);
      } else if (cmd == QLatin1String("restore") && words.size() >= 3) {
        // restore <path> <passphrase>: before or after "init"; the restored identity becomes the
        // active one, as "init" answers it.
        co_await loadServices();
        const QString path = words.at(1);
        const QString passphrase = rest(words, 2);
        co_await BackupService::instance().restoreBackup(path, passphrase);
        co_await init();
        reply(QStringLiteral("ok %1 %2").arg(ownerId, vladHex));
      } else if (cmd == QLatin1String("set") && words.size() >= 2) {
        const QString value = rest(words, 2);
        const QString key = words.at(1);
        SettingsController::instance().mutate([&](SettingsController &s) {
          if (key == QLatin1String("defaultPeer"))
            s.defaultPeer = value;
          else if (key == QLatin1String("readReceipts"))
            s.readReceipts = value == QLatin1String("true");
          else if (key == QLatin1String("typingIndicators"))
            s.typingIndicators = value == QLatin1String("true");
          else if (key == QLatin1String("runFullPeer"))
            s.runFullPeer = value == QLatin1String("true");
          else if (key == QLatin1String("themeMode"))
            s.themeMode = value == QLatin1String("dark")    ? ThemeMode::dark
                          : value == QLatin1String("light") ? ThemeMode::light
                                                            : ThemeMode::system;
        });
        if (key == QLatin1String("nickname")) {
          IdentityChanges changes;
          changes.nickname = value;
          co_await IdentityController::instance().updateIdentity(ownerId, changes);
        }
        reply(QStringLiteral("ok"));
      } else if (cmd == QLatin1String("publish")) {
        const QString boot = bootstrap();
        if (!co_await Messaging::ensureConnected(folder, boot)) {
          reply(QStringLiteral("err not connected"));
        } else {
          co_await ambrel::net::netPublishIdentity(folder);
          reply(QStringLiteral("ok"));
        }
      } else if (cmd == QLatin1String("add") && words.size() >= 2) {
        // add <vlad> [nickname]
        const QString nickname = rest(words, 2);
        const QString vladText = words.at(1);
        const auto failure = co_await Messaging::addContact(owner(), nickname, vladText);
        reply(failure ? QStringLiteral("err ") + *failure : QStringLiteral("ok"));
      } else if (cmd == QLatin1String("send") && words.size() >= 3) {
        const QString peer = words.at(1);
        // "ok <returned> <called>": when the send returned, and when it was called.
        const QString text = rest(words, 2);
        const qint64 called = monotonicNs();
        const auto failure = co_await Messaging::send(owner(), peer, text);
        const qint64 t = monotonicNs();
        reply(failure ? QStringLiteral("err ") + *failure : QStringLiteral("ok %1 %2").arg(t).arg(called));
      } else if (cmd == QLatin1String("markread") && words.size() == 2) {
        // What an open conversation does once it has shown new incoming messages.
        if (SettingsController::instance().readReceipts) {
          const QString peer = words.at(1);
          const QString type = QStringLiteral("read");
          co_await Messaging::sendControl(owner(), peer, type);
        }
        reply(QStringLiteral("ok"));
      } else if (cmd == QLatin1String("refresh")) {
        const int n = co_await Messaging::refresh(owner());
        reply(QStringLiteral("ok %1").arg(n));
      } else if (cmd == QLatin1String("direct")) {
        const int n = co_await Messaging::refreshDirect(owner());
        reply(QStringLiteral("ok %1").arg(n));
      } else if (cmd == QLatin1String("thread") && words.size() == 2) {
        QJsonArray out;
        for (const auto &m : MessagingStore::instance().messagesWith(ownerId, words.at(1)))
          out.append(QJsonObject{{QStringLiteral("body"), m.body},
                                 {QStringLiteral("mine"), m.mine},
                                 {QStringLiteral("verified"), m.verified},
                                 {QStringLiteral("read"), m.read},
                                 {QStringLiteral("error"), m.error},
                                 {QStringLiteral("pending"), !m.pending.isEmpty()}});
        reply(QStringLiteral("ok ") + QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
      } else if (cmd == QLatin1String("contacts")) {
        QJsonArray out;
        for (const auto &c : MessagingStore::instance().contacts(ownerId))
          out.append(QJsonObject{{QStringLiteral("vladHex"), c.vladHex},
                                 {QStringLiteral("nickname"), c.nickname},
                                 {QStringLiteral("verified"), c.verified},
                                 {QStringLiteral("inChatList"), c.inChatList}});
        reply(QStringLiteral("ok ") + QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
      } else if (cmd == QLatin1String("startpeer")) {
        followNode();
        co_await PeerNodeController::instance().start();
        const auto &info = PeerNodeController::instance().info();
        if (info && info->running)
          reply(QStringLiteral("ok %1").arg(info->listenPort));
        else
          reply(QStringLiteral("err full peer not running"));
      } else if (cmd == QLatin1String("wait") && words.size() >= 4) {
        // wait <peer> <timeoutMs> <body>: until that incoming body is in the store and on disk;
        // answers both times (on disk, in the store).
        const QString key = words.at(1) + QLatin1Char('\n') + rest(words, 3);
        const int timeoutMs = words.at(2).toInt();
        const qint64 deadline = monotonicNs() + qint64(timeoutMs) * 1'000'000;
        while (!durableAt.contains(key) && monotonicNs() < deadline)
          co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        if (durableAt.contains(key))
          reply(QStringLiteral("ok %1 %2").arg(durableAt.value(key)).arg(seenAt.value(key)));
        else
          reply(QStringLiteral("err timeout"));
      } else if (cmd == QLatin1String("rotate")) {
        // The key rotation with its follow-ups, as the rotation flow runs it: "ok <published>".
        const KeyRotationOutcome outcome = co_await rotateIdentityKeys(folder);
        reply(QStringLiteral("ok %1").arg(outcome.published ? 1 : 0));
      } else if ((cmd == QLatin1String("resolve") || cmd == QLatin1String("presence")) && words.size() == 2) {
        // What a contact reads: "ok <found> <verified> <head sequence>" or "ok <online> <lastSeenMs>".
        const QString boot = bootstrap();
        if (!co_await Messaging::ensureConnected(folder, boot)) {
          reply(QStringLiteral("err not connected"));
          co_return;
        }
        const QString vlad = words.at(1);
        if (cmd == QLatin1String("resolve")) {
          const ambrel::ResolveResult r = co_await ambrel::net::netResolve(folder, vlad);
          reply(
              QStringLiteral("ok %1 %2 %3").arg(r.found ? 1 : 0).arg(r.verified ? 1 : 0).arg(r.extraNumber2));
        } else {
          const ambrel::PresenceInfo p = co_await ambrel::net::netPresence(folder, vlad);
          reply(QStringLiteral("ok %1 %2").arg(p.online ? 1 : 0).arg(p.lastSeenMs));
        }
      } else if (cmd == QLatin1String("autocompact") && words.size() == 2) {
        // Compacts the store's journal this often, so that a kill can fall into a compaction.
        auto *timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, [] { MessagingStore::instance().flush(); });
        timer->start(words.at(1).toInt());
        reply(QStringLiteral("ok"));
      } else if (cmd.startsWith(QLatin1String("g"))) {
        co_await handleGroup(cmd, words);
      } else if (cmd == QLatin1String("quit")) {
        reply(QStringLiteral("ok"));
        MessagingStore::instance().flush();
        QCoreApplication::exit(0);
      } else {
        reply(QStringLiteral("err unknown command ") + cmd);
      }
    } catch (const std::exception &e) {
      reply(QStringLiteral("err ") + QString::fromUtf8(e.what()));
    }
  }

  static QString failedText(const GroupSendResult &r) {
    return r.failed.isEmpty() ? QStringLiteral("-") : r.failed.join(QLatin1Char(','));
  }

  // The answer of a group operation: "ok <failed or -> [<the report a screen shows>]".
  void replyGroup(const GroupSendResult &r, const QString &verb) {
    if (r.error) {
      reply(QStringLiteral("err ") + *r.error);
      return;
    }
    const auto report = partialReportText(ownerId, r, verb);
    reply(QStringLiteral("ok ") + failedText(r) + (report ? QLatin1Char(' ') + *report : QString()));
  }

  std::optional<GroupChat> findGroup(const QString &id) const {
    return MessagingStore::instance().group(ownerId, id);
  }

  // Group commands: gcreate <vlads,> <name>; gsend <id> <text>; gadd <id> <0|1> <vlads,>;
  // gleave <id>; group <id> (the stored group as JSON); gthread <id>; gwait <id> <ms> <body>
  // (drains the mailbox until that body is in the thread).
  QCoro::Task<void> handleGroup(QString cmd, QStringList words) {
    const OwnerContext acting = owner();
    const QString own = vladHex.toLower();
    if (cmd == QLatin1String("gcreate") && words.size() >= 3) {
      const QStringList members = words.at(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
      const QString name = rest(words, 2);
      const auto [group, r] = co_await GroupMessaging::create(acting, members, name, own);
      if (!group)
        reply(QStringLiteral("err ") + r.error.value_or(QStringLiteral("no group")));
      else
        reply(QStringLiteral("ok ") + group->groupId + QLatin1Char(' ') + failedText(r));
      co_return;
    }
    if (cmd == QLatin1String("gresolve") && words.size() == 2) {
      // One member resolve as a fan-out does it: "ok <ms> <skip reason or ->".
      if (!co_await Messaging::ensureConnected(acting.dir, acting.bootstrap)) {
        reply(QStringLiteral("err not connected"));
        co_return;
      }
      const QString vlad = words.at(1);
      const qint64 start = monotonicNs();
      const auto reason = co_await groupfanout::resolveMember(folder, vlad);
      const double ms = double(monotonicNs() - start) / 1e6;
      reply(QStringLiteral("ok %1 %2").arg(ms, 0, 'f', 1).arg(reason.value_or(QStringLiteral("-"))));
      co_return;
    }
    if (cmd == QLatin1String("gwait") && words.size() >= 4) {
      const QString groupId = words.at(1);
      const int timeoutMs = words.at(2).toInt();
      const QString body = rest(words, 3);
      const qint64 deadline = monotonicNs() + qint64(timeoutMs) * 1'000'000;
      while (!hasGroupBody(groupId, body) && monotonicNs() < deadline) {
        co_await Messaging::refresh(acting);
        if (!hasGroupBody(groupId, body))
          co_await QCoro::sleepFor(std::chrono::milliseconds(200));
      }
      reply(hasGroupBody(groupId, body) ? QStringLiteral("ok") : QStringLiteral("err timeout"));
      co_return;
    }
    const auto g = words.size() >= 2 ? findGroup(words.at(1)) : std::nullopt;
    if (!g) {
      reply(QStringLiteral("err no such group"));
      co_return;
    }
    const GroupChat group = *g;
    if (cmd == QLatin1String("gsend") && words.size() >= 3) {
      const QString text = rest(words, 2);
      const GroupSendResult r = co_await GroupMessaging::send(acting, group, own, text);
      replyGroup(r, QStringLiteral("deliver to"));
    } else if (cmd == QLatin1String("gadd") && words.size() == 4) {
      const QStringList members = words.at(3).split(QLatin1Char(','), Qt::SkipEmptyParts);
      const bool share = words.at(2) == QLatin1String("1");
      const GroupSendResult r = co_await GroupMessaging::addMembers(acting, group, members, own, share);
      replyGroup(r, QStringLiteral("reach"));
    } else if (cmd == QLatin1String("gleave")) {
      const GroupSendResult r = co_await GroupMessaging::leave(acting, group, own);
      replyGroup(r, QStringLiteral("tell"));
    } else if (cmd == QLatin1String("group")) {
      const QJsonObject out{{QStringLiteral("name"), group.name},
                            {QStringLiteral("admin"), group.adminVladHex},
                            {QStringLiteral("members"), QJsonArray::fromStringList(group.members)},
                            {QStringLiteral("left"), group.left},
                            {QStringLiteral("adminVerified"), group.adminVerified}};
      reply(QStringLiteral("ok ") + QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
    } else if (cmd == QLatin1String("gthread")) {
      reply(QStringLiteral("ok ") + threadJson(group.groupId));
    } else {
      reply(QStringLiteral("err unknown command ") + cmd);
    }
  }

  bool hasGroupBody(const QString &groupId, const QString &body) const {
    for (const auto &m : MessagingStore::instance().messagesWith(ownerId, groupThreadKey(groupId)))
      if (m.body == body)
        return true;
    return false;
  }

  QString threadJson(const QString &groupId) const {
    QJsonArray out;
    for (const auto &m : MessagingStore::instance().messagesWith(ownerId, groupThreadKey(groupId)))
      out.append(QJsonObject{{QStringLiteral("body"), m.body},
                             {QStringLiteral("sender"), m.sender},
                             {QStringLiteral("mine"), m.mine},
                             {QStringLiteral("forwarded"), m.forwarded},
                             {QStringLiteral("verified"), m.verified}});
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
  }

  // As the main window does: a stored-message event of the full peer drains its local store.
  void followNode() {
    if (followingNode)
      return;
    followingNode = true;
    QObject::connect(&PeerNodeController::instance(), &PeerNodeController::events,
                     [this](const ambrel::PeerNodeEvent &e) {
                       if (e.kind == ambrel::PeerNodeEventKind::lagged ||
                           e.kind == ambrel::PeerNodeEventKind::messageStored)
                         Messaging::refreshDirect(owner());
                     });
  }
};

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Tallowmark"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowmark"));

  Driver driver;
  driver.arguments = app.arguments();
  // As at application start: a named instance has its own data folder, keys and listen port.
  AppInstance::configure(AppInstance::parse(driver.arguments));
  int limitSeconds = 300;
  for (const auto &a : driver.arguments)
    if (a.startsWith(QLatin1String("--limit=")))
      limitSeconds = a.mid(8).toInt();
  QTimer::singleShot(limitSeconds * 1000, &app, [] {
    std::fprintf(stderr, "msgdriver: time limit reached\n");
    QCoreApplication::exit(3);
  });

  // stdin is read on a thread of its own; each line is handed to the event loop.
  std::thread reader([&app, &driver] {
    std::string line;
    while (std::getline(std::cin, line)) {
      const QString text = QString::fromStdString(line);
      QMetaObject::invokeMethod(
          &app, [&driver, text] { driver.enqueue(text); }, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  reader.detach();

  const int status = app.exec();
  MessagingStore::instance().flush();
  std::fflush(stdout);
  // The reader thread may still block on stdin; leave without joining it.
  std::_Exit(status);
}
