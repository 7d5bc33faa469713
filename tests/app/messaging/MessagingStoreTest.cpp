#include "tests/platform/ClockTestSupport.h"

#include "base/TextHelpers.h"
#include "base/store/StoreJournal.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

using namespace tallowmark;
using namespace std::chrono_literals;
using tallowmark::testing::run;

namespace {

const QString kKey = QStringLiteral("tm_messaging_v1");
const QString kAlice = QStringLiteral("a1a1a1a1a1a1a1a1");
const QString kBob = QStringLiteral("b2b2b2b2b2b2b2b2");

LocalTime at(const char *text) {
  return *LocalTime::parse(std::string_view(text));
}

QStringList g_log;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &msg) {
  g_log << msg;
}

MessageRecord msg(const QString &owner, const QString &thread, const QString &body, bool mine,
                  const char *time) {
  return MessageRecord{owner, thread, body, mine, at(time), true, QString(), false, QString(), false};
}

// The application's timers on the test clock for one test: a back-off passes when the test
// moves the clock.
struct ClockTimers {
  ClockTimers() { Clock::instance().useTimersForTesting(true); }
  ~ClockTimers() { Clock::instance().useTimersForTesting(false); }
  ClockTimers(const ClockTimers &) = delete;
  ClockTimers &operator=(const ClockTimers &) = delete;
};

// Counts the writes that carry changes (a compaction of the journal carries none) and fails
// the next ones when asked.
struct WriteLog {
  std::mutex mutex;
  int writes = 0;
  std::atomic<int> failuresLeft{0};
  void operator()(const QString &what) {
    if (failuresLeft > 0) {
      --failuresLeft;
      throw platform::IoError("disk full");
    }
    std::lock_guard lock(mutex);
    if (what != QStringLiteral("compaction"))
      ++writes;
  }
  int count() {
    std::lock_guard lock(mutex);
    return writes;
  }
};

class MessagingStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    tallowmark::testing::clearPrefs();
    store().resetForTesting();
    log = std::make_shared<WriteLog>();
    store().setWriteHookForTesting([l = log](const QString &what, size_t) { (*l)(what); });
    Clock::instance().setNowForTesting(at("2026-12-16T10:00:00.000"));
    g_log.clear();
  }
  void TearDown() override {
    store().resetForTesting();
    Clock::instance().clearNowForTesting();
    qInstallMessageHandler(nullptr);
  }
  static MessagingStore &store() { return MessagingStore::instance(); }
  static platform::Preferences &prefs() { return platform::Preferences::instance(); }
  // The text as stored, whatever its layout on disk.
  static QString stored() {
    const auto text = StoreJournal::readStored(prefs().filePathOf(kKey));
    return text ? QString::fromUtf8(text->view().data(), qsizetype(text->size())) : QString();
  }
  // As a backup restore does: the store's own writes first, then the text, then a load.
  static void loadFrom(const QString &text) {
    store().flush();
    prefs().setString(kKey, text);
    run(store().load());
  }
  static QStringList keptAsideFiles() {
    return QDir(tallowmark::testing::prefsDir()).entryList({QStringLiteral("*unreadable*")}, QDir::Files);
  }

  // A store with a bit of everything, for round trips.
  static void fill() {
    run(store().addOrUpdateContact(
        Contact{kAlice, kBob, QStringLiteral("Bob \"B\""), true, true, true, at("2026-12-09T07:00:00.000")}));
    run(store().addOrUpdateContact(Contact{kAlice, QStringLiteral("c3c3"), QString(), false, false}));
    run(store().addMessage(
        msg(kAlice, kBob, QStringLiteral("hi\n\t\"there\" \\ \x01 é 😀"), false, "2026-12-16T09:00:00.000")));
    run(store().addMessage(msg(kAlice, kBob, QString(), true, "2026-12-16T09:00:00.123456")));
    MessageRecord failed = msg(kAlice, kBob, QString(), false, "2026-12-16T09:01:00.000");
    failed.error = QStringLiteral("cannot open");
    failed.verified = false;
    run(store().addMessage(failed));
    GroupChat g{kAlice,
                QStringLiteral("0123456789abcdef0123456789abcdef"),
                QStringLiteral("Team"),
                kBob,
                {kBob, QStringLiteral("c3c3")},
                at("2026-12-10T08:00:00.000"),
                false,
                false,
                {QStringLiteral("c3c3")}};
    run(store().putGroup(g));
    MessageRecord inGroup =
        msg(kAlice, groupThreadKey(g.groupId), QStringLiteral("g1"), false, "2026-12-16T09:02:00.000001");
    inGroup.sender = kBob;
    run(store().addMessage(inGroup));
    MessageRecord history = inGroup;
    history.body = QStringLiteral("old");
    history.forwarded = true;
    history.time = at("2026-12-01T00:00:00.000");
    run(store().addMessage(history));
    run(store().markThreadRead(kAlice, kBob));
  }

  std::shared_ptr<WriteLog> log;
};

TEST_F(MessagingStoreTest, StoredFormAndRoundTrip) {
  run(store().load());
  fill();
  ASSERT_TRUE(store().flush());
  const QString text = stored();
  EXPECT_EQ(text, store().encode());
  EXPECT_TRUE(text.startsWith(QStringLiteral(
      R"({"contacts":[{"ownerId":"a1a1a1a1a1a1a1a1","vladHex":"b2b2b2b2b2b2b2b2","nickname":"Bob \"B\"",)"
      R"("verified":true,"inChatList":true,"addedAt":"2026-12-09T07:00:00.000"},)")));
  EXPECT_TRUE(text.contains(QStringLiteral(
      R"({"ownerId":"a1a1a1a1a1a1a1a1","peerVladHex":"b2b2b2b2b2b2b2b2","body":"","mine":true,)"
      R"("time":"2026-12-16T09:00:00.123456","verified":true,"error":"","read":false},)")))
      << "no sender, no forwarded";
  EXPECT_TRUE(text.contains(
      QStringLiteral(R"("time":"2026-12-01T00:00:00.000","verified":true,"error":"","read":false,)"
                     R"("sender":"b2b2b2b2b2b2b2b2","forwarded":true})")));
  EXPECT_TRUE(text.contains(QStringLiteral(
      R"("groups":[{"ownerId":"a1a1a1a1a1a1a1a1","groupId":"0123456789abcdef0123456789abcdef","name":"Team",)"
      R"("admin":"b2b2b2b2b2b2b2b2","members":["b2b2b2b2b2b2b2b2","c3c3"],"createdAt":"2026-12-10T08:00:00.000",)"
      R"("left":false,"adminVerified":false,"uninvited":["c3c3"]}],"lastRead":{"a1a1a1a1a1a1a1a1|b2b2b2b2b2b2b2b2":)")));

  const auto messages = store().messagesWith(kAlice, kBob);
  const auto contacts = store().contacts(kAlice);
  const auto groups = store().groups(kAlice);
  const auto lastRead = store().lastRead(kAlice, kBob);
  store().resetForTesting();
  store().setWriteHookForTesting([l = log](const QString &what, size_t) { (*l)(what); });
  run(store().load());
  EXPECT_EQ(store().messagesWith(kAlice, kBob), messages);
  EXPECT_EQ(store().messagesWith(kAlice, kBob)[0].body, QStringLiteral("hi\n\t\"there\" \\ \x01 é 😀"));
  EXPECT_EQ(store().contacts(kAlice), contacts);
  EXPECT_EQ(store().groups(kAlice), groups);
  EXPECT_EQ(store().lastRead(kAlice, kBob), lastRead);
  EXPECT_EQ(store().encode(), text);
}

// A store of megabytes is read by several threads at once; the threads, their order and counts
// come back as written, also when message texts hold what separates the stored records.
// A group text's writer's time is stored beside the time it came, and only when it is known.
TEST_F(MessagingStoreTest, AWritersTimeIsStoredOnlyWhenKnown) {
  run(store().load());
  const QString thread = groupThreadKey(QStringLiteral("0123456789abcdef0123456789abcdef"));
  MessageRecord timed = msg(kAlice, thread, QStringLiteral("timed"), false, "2026-12-16T09:02:00.000");
  timed.sender = kBob;
  timed.sentAt = at("2026-12-16T09:01:30.000250");
  MessageRecord untimed = timed;
  untimed.body = QStringLiteral("untimed");
  untimed.sentAt.reset();
  run(store().addMessage(timed));
  run(store().addMessage(untimed));
  ASSERT_TRUE(store().flush());
  const QString text = stored();
  EXPECT_TRUE(text.contains(
      QStringLiteral(R"("body":"timed",)") +
      QStringLiteral(R"("mine":false,"time":"2026-12-16T09:02:00.000",)") +
      QStringLiteral(R"("verified":true,"error":"","read":false,"sender":"b2b2b2b2b2b2b2b2",)") +
      QStringLiteral(R"("sentAt":"2026-12-16T09:01:30.000250"})")))
      << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("sentAt")), 1);

  store().resetForTesting();
  run(store().load());
  EXPECT_EQ(store().messagesWith(kAlice, thread), (QList<MessageRecord>{timed, untimed}));
}

TEST_F(MessagingStoreTest, ALongStoreReadsBackAsWritten) {
  run(store().load());
  const QStringList owners = {kAlice, kBob, QStringLiteral("c3c3c3c3")};
  QStringList peers;
  for (int i = 0; i < 40; ++i)
    peers << QStringLiteral("peer%1").arg(i * 7919, 12, 16, QLatin1Char('0'));
  const QStringList bodies = {QStringLiteral("plain words of an ordinary message"), QStringLiteral("},{"),
                              QStringLiteral("ends with },{"),
                              QStringLiteral(R"(},{"ownerId":"a1a1a1a1a1a1a1a1","peerVladHex":"x"})")};
  run(store().batch([&]() -> QCoro::Task<void> {
    for (const QString &owner : owners)
      for (const QString &peer : peers) {
        const Contact c{owner, peer, QString(), true, true};
        co_await store().addOrUpdateContact(c);
      }
    for (int i = 0; i < 24000; ++i) {
      MessageRecord m =
          msg(owners[i % 3], peers[(i / 3) % peers.size()], bodies[i % bodies.size()] + QString::number(i),
              i % 4 == 0, "2026-12-01T00:00:00.000");
      // Not in time order everywhere: a thread is sorted by time, equal times in arrival order.
      m.time = LocalTime::fromInstantMicros(m.time.instantMicros() + qint64(i % 1000) * 1'000'000);
      if (i % 5 == 0)
        m.sender = peers[i % peers.size()];
      co_await store().addMessage(m);
    }
  }));
  run(store().markThreadRead(owners[0], peers[0]));
  ASSERT_TRUE(store().flush());
  const QString text = stored();
  ASSERT_GT(text.size(), 4'000'000) << "long enough to be read in parts";

  struct Thread {
    QList<MessageRecord> messages;
    std::optional<MessageRecord> last;
    int unread;
  };
  auto snapshot = [&] {
    std::vector<Thread> out;
    for (const QString &owner : owners)
      for (const QString &peer : peers)
        out.push_back({store().messagesWith(owner, peer), store().lastMessageWith(owner, peer),
                       store().unreadWith(owner, peer)});
    return out;
  };
  const std::vector<Thread> before = snapshot();
  store().resetForTesting();
  run(store().load());
  const std::vector<Thread> after = snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].messages, before[i].messages);
    EXPECT_EQ(after[i].last, before[i].last);
    EXPECT_EQ(after[i].unread, before[i].unread);
  }
  EXPECT_EQ(store().totalUnread(kAlice), [&] {
    int n = 0;
    for (qsizetype i = 0; i < peers.size(); ++i)
      n += before[static_cast<size_t>(i)].unread;
    return n;
  }());
  EXPECT_EQ(store().encode(), text);

  // A change after the load goes on in the journal and reads back with the rest.
  const MessageRecord later =
      msg(owners[1], peers[3], QStringLiteral("later"), false, "2026-12-16T09:00:00.000");
  run(store().addMessage(later));
  run(store().saved());
  const QString withLater = store().encode();
  store().resetForTesting();
  run(store().load());
  EXPECT_EQ(store().encode(), withLater);
  EXPECT_EQ(store().lastMessageWith(owners[1], peers[3]), later);
}

TEST_F(MessagingStoreTest, ReadingDefaults) {
  loadFrom(QStringLiteral(
      R"({"contacts":[{"ownerId":"o","vladHex":"v","nickname":null}],)"
      R"("messages":[{"ownerId":"o","peerVladHex":"v","body":"x"},{"ownerId":"o","peerVladHex":"v","time":"junk"}],)"
      R"("groups":[{"ownerId":"o","groupId":"g","members":["AB",7,null,"cd"]}],)"
      R"("lastRead":{"o|v":"2026-12-16T09:00:00.000","o|w":"soon","o|x":null}})"));
  const auto c = store().contact(QStringLiteral("o"), QStringLiteral("v"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->nickname, "");
  EXPECT_FALSE(c->verified);
  EXPECT_TRUE(c->inChatList);
  const auto m = store().messagesWith(QStringLiteral("o"), QStringLiteral("v"));
  ASSERT_EQ(m.size(), 2);
  for (const auto &r : m) {
    EXPECT_EQ(r.time, Clock::instance().nowPrecise());
    EXPECT_FALSE(r.mine);
    EXPECT_FALSE(r.verified);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.sender, "");
    EXPECT_FALSE(r.forwarded);
    EXPECT_EQ(r.sentAt, std::nullopt);
  }
  EXPECT_EQ(m[1].body, "");
  const auto g = store().group(QStringLiteral("o"), QStringLiteral("g"));
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(g->adminVerified);
  EXPECT_FALSE(g->left);
  EXPECT_EQ(g->name, "");
  EXPECT_EQ(g->members, QStringList({QStringLiteral("AB"), QStringLiteral("cd")}));
  EXPECT_EQ(g->createdAt, Clock::instance().nowPrecise());
  EXPECT_TRUE(store().lastRead(QStringLiteral("o"), QStringLiteral("v")).has_value());
  EXPECT_FALSE(store().lastRead(QStringLiteral("o"), QStringLiteral("w")).has_value());
  EXPECT_FALSE(store().lastRead(QStringLiteral("o"), QStringLiteral("x")).has_value());
  EXPECT_TRUE(keptAsideFiles().isEmpty());
}

// Files written before the store kept "added": a contact counts as added when it has a nickname
// (only the user gives one), so one that a signed message made stays untrusted despite its
// "verified"; the member is written only where that rule would read wrong, so those files keep
// their bytes. Peers' texts lose their format characters on the way in.
TEST_F(MessagingStoreTest, WhoTheUserAddedIsReadFromOldAndNewTexts) {
  loadFrom(QStringLiteral(
      R"({"contacts":[{"ownerId":"o","vladHex":"a1","nickname":"Ann","verified":true,"inChatList":true},)"
      R"({"ownerId":"o","vladHex":"b2","nickname":"","verified":true,"inChatList":true},)"
      R"({"ownerId":"o","vladHex":"c3","nickname":"","verified":true,"inChatList":true,"added":true},)"
      R"({"ownerId":"o","vladHex":"d4","nickname":"Zed\u200B","verified":true,"inChatList":true,"added":false}],)"
      R"("groups":[{"ownerId":"o","groupId":"g","name":"Te\u00ADam\u202E","admin":"a1","members":["a1"]}]})"));
  const QString o = QStringLiteral("o");
  struct Case {
    const char *vlad;
    bool added, trusted;
  } cases[] = {{"a1", true, true}, {"b2", false, false}, {"c3", true, true}, {"d4", false, false}};
  for (const Case &c : cases) {
    const auto contact = store().contact(o, QString::fromLatin1(c.vlad));
    ASSERT_TRUE(contact) << c.vlad;
    EXPECT_EQ(contact->added, c.added) << c.vlad;
    EXPECT_EQ(contact->trusted(), c.trusted) << c.vlad;
  }
  EXPECT_EQ(store().contact(o, QStringLiteral("d4"))->nickname, QStringLiteral("Zed"));
  EXPECT_EQ(store().group(o, QStringLiteral("g"))->name, QStringLiteral("Team"));
  const QString text = QString::fromStdString(store().encodeUtf8());
  EXPECT_EQ(text.count(QStringLiteral("\"added\"")), 2) << text.toStdString();
  EXPECT_TRUE(text.contains(
      QStringLiteral(R"("vladHex":"c3","nickname":"","verified":true,"inChatList":true,"added":true})")));

  // An incoming message never takes an added contact back; the user naming one adds it.
  run(store().addOrUpdateContact(Contact{o, QStringLiteral("a1"), QString(), true, true}));
  EXPECT_TRUE(store().contact(o, QStringLiteral("a1"))->added);
  run(store().setContactNickname(o, QStringLiteral("b2"), QStringLiteral(" B\u200Fob ")));
  EXPECT_EQ(store().contact(o, QStringLiteral("b2"))->nickname, QStringLiteral("Bob"));
  EXPECT_TRUE(store().contact(o, QStringLiteral("b2"))->trusted());
}

TEST_F(MessagingStoreTest, UnreadableTextIsDiscardedAndKeptAside) {
  const std::vector<std::pair<const char *, QString>> cases = {
      {"a message whose mine is a text",
       QStringLiteral(
           R"({"contacts":[{"ownerId":"o","vladHex":"v"}],"messages":[{"ownerId":"o","mine":"yes"}]})")},
      {"not JSON", QStringLiteral(R"({"contacts":[)")},
      {"not an object", QStringLiteral("[]")},
      {"contacts not a list", QStringLiteral(R"({"contacts":{}})")},
      {"a message that is not an object", QStringLiteral(R"({"messages":[1]})")},
      {"a time that is a number", QStringLiteral(R"({"messages":[{"time":5}]})")},
      {"members not a list", QStringLiteral(R"({"groups":[{"members":"ab"}]})")},
      {"a last-read time that is a number", QStringLiteral(R"({"lastRead":{"o|v":1}})")},
      {"last-read not an object", QStringLiteral(R"({"lastRead":[]})")},
  };
  for (const auto &[name, text] : cases) {
    SCOPED_TRACE(name);
    SetUp();
    run(store().load());
    run(store().addOrUpdateContact(
        Contact{QStringLiteral("earlier"), QStringLiteral("x"), QString(), false, true}));
    ASSERT_TRUE(store().flush());
    qInstallMessageHandler(captureLog);
    QSignalSpy spy(&store(), &MessagingStore::changed);
    loadFrom(text);
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(store().contacts(QStringLiteral("o")).isEmpty());
    EXPECT_TRUE(store().contacts(QStringLiteral("earlier")).isEmpty()) << "a load replaces everything";
    EXPECT_TRUE(store().messagesWith(QStringLiteral("o"), QStringLiteral("v")).isEmpty());
    ASSERT_FALSE(g_log.isEmpty());
    EXPECT_TRUE(g_log.first().startsWith(QStringLiteral("MessagingStore: discarding unreadable store: ")))
        << g_log.first().toStdString();
    // The text is still there, and beside it; a new change replaces only the store's own key.
    const QStringList side = keptAsideFiles();
    ASSERT_EQ(side.size(), 1);
    run(store().addOrUpdateContact(
        Contact{QStringLiteral("o"), QStringLiteral("v"), QString(), false, true}));
    ASSERT_TRUE(store().flush());
    QFile f(tallowmark::testing::prefsDir() + QLatin1Char('/') + side.first());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), text);
    EXPECT_NE(stored(), text);
  }
}

TEST_F(MessagingStoreTest, DamagedTextsNeverCrashTheLoad) {
  run(store().load());
  fill();
  const QString good = store().encode();
  // The same content through a general JSON writer: other spacing and key order still read.
  QString spaced = good;
  spaced.replace(QStringLiteral(","), QStringLiteral(" ,\n "));
  spaced.replace(QStringLiteral("\"body\":\"\""), QStringLiteral("\"body\" : \"\\u0041\\/\""));
  loadFrom(spaced);
  EXPECT_EQ(store().messagesWith(kAlice, kBob).size(), 3);
  EXPECT_EQ(store().messagesWith(kAlice, kBob)[1].body, "A/");

  qInstallMessageHandler(captureLog);
  std::srand(7);
  for (int i = 0; i < 300; ++i) {
    QString damaged = good;
    const int edits = 1 + std::rand() % 4;
    for (int e = 0; e < edits && !damaged.isEmpty(); ++e) {
      const int at = std::rand() % static_cast<int>(damaged.size());
      switch (std::rand() % 3) {
      case 0:
        damaged.remove(at, 1 + std::rand() % 8);
        break;
      case 1:
        damaged.insert(at, QChar(u"{}[]\",:0tfn-e\\\u0001"[std::rand() % 16]));
        break;
      default:
        damaged.truncate(at);
      }
    }
    loadFrom(damaged);
    // Either it reads, or it is discarded whole.
    if (store().contacts(kAlice).isEmpty()) {
      EXPECT_TRUE(store().messagesWith(kAlice, kBob).isEmpty());
    }
  }
  qInstallMessageHandler(nullptr);
}

// Texts written with escapes are the same texts as their plain forms: the records of one thread
// stay one thread, and what a query hands out is decoded.
TEST_F(MessagingStoreTest, EscapedTextsReadAsTheirPlainForms) {
  run(store().load());
  const QString plain = QStringLiteral(R"({"ownerId":"a1a1a1a1a1a1a1a1","peerVladHex":"b2b2b2b2b2b2b2b2",)"
                                       R"("body":"one","mine":false,"time":"2026-12-16T09:00:00.000",)"
                                       R"("verified":true,"error":"","read":false})");
  const QString escaped =
      QStringLiteral(R"({"ownerId":"a1a1a1a1a1a1a1a\u0031","peerVladHex":"b2b2b2b2b2b2b2\u00622",)"
                     R"("body":"t\u0077o\n","mine":false,"time":"2026-12-16T08:30:00.000",)"
                     R"("verified":true,"error":"e\/1","read":false,"sender":"\u0063","pending":"p\"")"
                     R"(,"sentAt":"2026-12-16T08:29:00.000"})");
  loadFrom(QStringLiteral(R"({"messages":[%1,%2,%1]})").arg(plain, escaped));

  const QList<MessageRecord> thread = store().messagesWith(kAlice, kBob);
  ASSERT_EQ(thread.size(), 3);
  EXPECT_EQ(thread[0].body, QStringLiteral("two\n"));
  EXPECT_EQ(thread[0].error, QStringLiteral("e/1"));
  EXPECT_EQ(thread[0].sender, QStringLiteral("c"));
  EXPECT_EQ(thread[0].pending, QStringLiteral("p\""));
  EXPECT_EQ(thread[0].sentAt, at("2026-12-16T08:29:00.000"));
  EXPECT_EQ(thread[1].body, QStringLiteral("one"));
  EXPECT_EQ(store().messageAt(kAlice, kBob, 2), thread[1]);
  EXPECT_EQ(store().unreadWith(kAlice, kBob), 3);
  EXPECT_EQ(store().messageCount(kAlice, kBob), 3);
}

// The form the store writes is read on a road of its own; every other form of the same members
// must read the same, and what only looks like the written form must not read differently.
TEST_F(MessagingStoreTest, AMessageReadsAlikeInEveryForm) {
  MessageRecord full = msg(kAlice, kBob, QStringLiteral("hi"), true, "2026-12-16T09:00:00.000");
  full.error = QStringLiteral("refused");
  full.read = true;
  full.sender = QStringLiteral("c3");
  full.forwarded = true;
  full.sentAt = at("2026-12-16T08:00:00.000");
  full.pending = QStringLiteral("out-1");
  MessageRecord defaults = msg(kAlice, kBob, QString(), false, "2026-12-16T10:00:00.000"); // now
  defaults.verified = false;
  MessageRecord later = full;
  later.body = QStringLiteral("second");
  const char *written = R"({"ownerId":"a1a1a1a1a1a1a1a1","peerVladHex":"b2b2b2b2b2b2b2b2","body":"hi",)"
                        R"("mine":true,"time":"2026-12-16T09:00:00.000","verified":true,"error":"refused",)"
                        R"("read":true,"sender":"c3","forwarded":true,"sentAt":"2026-12-16T08:00:00.000",)"
                        R"("pending":"out-1"})";
  const struct {
    const char *name;
    QString object;
    MessageRecord expected;
  } cases[] = {
      {"the written form", QString::fromUtf8(written), full},
      {"spaced", QString::fromUtf8(written).replace(QStringLiteral(","), QStringLiteral(" , ")), full},
      {"members in another order",
       QStringLiteral(
           R"({"pending":"out-1","sentAt":"2026-12-16T08:00:00.000","forwarded":true,"sender":"c3",)"
           R"("read":true,"error":"refused","verified":true,"time":"2026-12-16T09:00:00.000",)"
           R"("mine":true,"body":"hi","peerVladHex":"b2b2b2b2b2b2b2b2","ownerId":"a1a1a1a1a1a1a1a1"})"),
       full},
      {"a member twice: the last counts",
       QString::fromUtf8(written).replace(QStringLiteral(R"("pending":"out-1")"),
                                          QStringLiteral(R"("pending":"out-1","body":"second")")),
       later},
      {"an unknown member",
       QString::fromUtf8(written).replace(QStringLiteral(R"("read":true,)"),
                                          QStringLiteral(R"("read":true,"x":[1,{}],)")),
       full},
      {"nulls and missing members",
       QStringLiteral(R"({"ownerId":"a1a1a1a1a1a1a1a1","peerVladHex":"b2b2b2b2b2b2b2b2","body":null,)"
                      R"("mine":null,"time":null,"sentAt":null})"),
       defaults},
      {"a time that does not read",
       QStringLiteral(R"({"ownerId":"a1a1a1a1a1a1a1a1",)"
                      R"("peerVladHex":"b2b2b2b2b2b2b2b2","time":"soon"})"),
       defaults},
  };
  run(store().load());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    loadFrom(QStringLiteral(R"({"messages":[%1]})").arg(c.object));
    const QList<MessageRecord> thread = store().messagesWith(kAlice, kBob);
    ASSERT_EQ(thread.size(), 1);
    EXPECT_EQ(thread[0], c.expected);
    EXPECT_EQ(thread[0].sentAt, c.expected.sentAt);
  }

  // Written forms with a fault in them are unreadable, as any other form would be.
  qInstallMessageHandler(captureLog);
  const QString faults[] = {
      QString::fromUtf8(written).replace(QStringLiteral("\"mine\":true"), QStringLiteral("\"mine\":1")),
      QString::fromUtf8(written).replace(QStringLiteral("\"mine\":true"), QStringLiteral("\"mine\":truex")),
      QString::fromUtf8(written).replace(QStringLiteral("\"hi\""), QStringLiteral("\"h\x01i\"")),
      QString::fromUtf8(written).replace(QStringLiteral("\"hi\""), QStringLiteral("\"hi")),
  };
  for (const QString &fault : faults) {
    SCOPED_TRACE(fault.toStdString());
    g_log.clear();
    loadFrom(QStringLiteral(R"({"messages":[%1]})").arg(fault));
    EXPECT_TRUE(store().messagesWith(kAlice, kBob).isEmpty());
    EXPECT_TRUE(g_log.join('\n').contains(QStringLiteral("discarding unreadable store")));
  }
}

TEST_F(MessagingStoreTest, RemoveOwnerKeepsOwnersWithALongerId) {
  run(store().load());
  for (const QString &owner : {QStringLiteral("ab"), QStringLiteral("abc")}) {
    run(store().addOrUpdateContact(Contact{owner, kBob, QString(), true, true}));
    run(store().addMessage(msg(owner, kBob, QStringLiteral("m"), false, "2026-12-16T09:00:00.000")));
    run(store().putGroup(GroupChat{owner,
                                   QStringLiteral("g"),
                                   QStringLiteral("G"),
                                   kBob,
                                   {kBob},
                                   at("2026-12-16T08:00:00.000"),
                                   false,
                                   true}));
    run(store().addMessage(msg(owner, groupThreadKey(QStringLiteral("g")), QStringLiteral("gm"), false,
                               "2026-12-16T09:00:00.000")));
    run(store().markThreadRead(owner, kBob));
    run(store().markThreadRead(owner, groupThreadKey(QStringLiteral("g"))));
  }
  QSignalSpy spy(&store(), &MessagingStore::changed);
  run(store().removeOwner(QStringLiteral("ab")));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(store().contacts(QStringLiteral("ab")).isEmpty());
  EXPECT_TRUE(store().groups(QStringLiteral("ab")).isEmpty());
  EXPECT_TRUE(store().messagesWith(QStringLiteral("ab"), kBob).isEmpty());
  EXPECT_FALSE(store().lastRead(QStringLiteral("ab"), kBob).has_value());
  EXPECT_EQ(store().contacts(QStringLiteral("abc")).size(), 1);
  EXPECT_EQ(store().groups(QStringLiteral("abc")).size(), 1);
  EXPECT_EQ(store().messagesWith(QStringLiteral("abc"), kBob).size(), 1);
  EXPECT_EQ(store().messagesWith(QStringLiteral("abc"), groupThreadKey(QStringLiteral("g"))).size(), 1);
  EXPECT_TRUE(store().lastRead(QStringLiteral("abc"), kBob).has_value());
  EXPECT_TRUE(store().lastRead(QStringLiteral("abc"), groupThreadKey(QStringLiteral("g"))).has_value());
  ASSERT_TRUE(store().flush());
  EXPECT_FALSE(stored().contains(QStringLiteral("\"ab|")));
  EXPECT_TRUE(stored().contains(QStringLiteral("\"abc|")));

  run(store().removeOwner(QStringLiteral("nobody")));
  EXPECT_EQ(spy.count(), 1) << "nothing removed, nothing saved or notified";
}

TEST_F(MessagingStoreTest, TheChatsOfADeletedIdentityAreDroppedAtLoad) {
  // A delete that removed the identity but failed before its chats went.
  const QString kept = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
  const QString gone = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  QTemporaryDir data;
  IdentityController &identities = IdentityController::instance();
  identities.resetForTesting();
  identities.setAppDataDirForTesting(data.path());
  run(identities.load());
  run(store().load());
  for (const QString &owner : {kept, gone}) {
    run(store().addOrUpdateContact(Contact{owner, kBob, QString(), true, true}));
    run(store().addMessage(msg(owner, kBob, QStringLiteral("plain text"), false, "2026-12-16T09:00:00.000")));
    run(store().markThreadRead(owner, kBob));
  }
  ASSERT_TRUE(store().flush());

  // No identity listed but identity folders on disk: the list is unreadable, nothing goes.
  QDir().mkpath(identities.identitiesDir() + QStringLiteral("/") + kept);
  run(store().load());
  EXPECT_EQ(store().contacts(gone).size(), 1);

  IdentityRecord record;
  record.id = kept;
  record.nickname = QStringLiteral("Kept");
  run(identities.upsertRecord(record));
  run(store().load());
  EXPECT_EQ(store().contacts(kept).size(), 1);
  EXPECT_EQ(store().messagesWith(kept, kBob).size(), 1);
  EXPECT_TRUE(store().contacts(gone).isEmpty());
  EXPECT_TRUE(store().messagesWith(gone, kBob).isEmpty());
  EXPECT_FALSE(store().lastRead(gone, kBob).has_value());
  ASSERT_TRUE(store().flush());
  EXPECT_FALSE(stored().contains(gone));
  identities.resetForTesting();
}

TEST_F(MessagingStoreTest, UnreadCountsAndLastReadKeys) {
  run(store().load());
  const QString group = groupThreadKey(QStringLiteral("g1"));
  run(store().addOrUpdateContact(Contact{kAlice, kBob, QString(), true, true}));
  run(store().addOrUpdateContact(Contact{kAlice, QStringLiteral("hidden"), QString(), true, false}));
  run(store().putGroup(GroupChat{kAlice,
                                 QStringLiteral("g1"),
                                 QStringLiteral("G"),
                                 kBob,
                                 {kBob},
                                 at("2026-12-01T08:00:00.000"),
                                 false,
                                 true}));
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("1"), false, "2026-12-16T09:00:00.000")));
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("mine"), true, "2026-12-16T09:01:00.000")));
  run(store().addMessage(
      msg(kAlice, QStringLiteral("hidden"), QStringLiteral("h"), false, "2026-12-16T09:00:00.000")));
  MessageRecord history = msg(kAlice, group, QStringLiteral("old"), false, "2026-12-16T09:00:00.000");
  history.forwarded = true;
  run(store().addMessage(history));
  run(store().addMessage(msg(kAlice, group, QStringLiteral("g"), false, "2026-12-16T09:00:00.000")));
  run(store().addMessage(msg(kBob, kAlice, QStringLiteral("other owner"), false, "2026-12-16T09:00:00.000")));

  EXPECT_EQ(store().unreadWith(kAlice, kBob), 1);
  EXPECT_EQ(store().unreadWith(kAlice, group), 1) << "forwarded history never counts";
  EXPECT_EQ(store().unreadWith(kAlice, QStringLiteral("none")), 0);
  EXPECT_EQ(store().totalUnread(kAlice), 3) << "contacts out of the chat list and groups count";
  EXPECT_EQ(store().totalUnread(kBob), 0) << "a thread without a contact is not counted";

  QSignalSpy spy(&store(), &MessagingStore::changed);
  run(store().markThreadRead(kAlice, kBob));
  EXPECT_EQ(spy.count(), 1);
  const auto readAt = store().lastRead(kAlice, kBob);
  ASSERT_TRUE(readAt.has_value());
  EXPECT_EQ(store().unreadWith(kAlice, kBob), 0);
  EXPECT_EQ(store().totalUnread(kAlice), 2);
  ASSERT_TRUE(store().flush());
  EXPECT_TRUE(stored().contains(QStringLiteral("\"lastRead\":{\"a1a1a1a1a1a1a1a1|b2b2b2b2b2b2b2b2\":\"")));

  run(store().markThreadRead(kAlice, kBob));
  EXPECT_EQ(spy.count(), 1) << "nothing unread: no change";
  EXPECT_EQ(store().lastRead(kAlice, kBob), readAt);

  // A message at exactly the last-read time is read; one just after is not.
  MessageRecord same = msg(kAlice, kBob, QStringLiteral("same"), false, "2000-01-01T00:00:00.000");
  same.time = *readAt;
  run(store().addMessage(same));
  EXPECT_EQ(store().unreadWith(kAlice, kBob), 0);
  same.time = LocalTime::fromInstantMicros(readAt->instantMicros() + 1);
  run(store().addMessage(same));
  EXPECT_EQ(store().unreadWith(kAlice, kBob), 1);

  run(store().markThreadRead(kAlice, group));
  EXPECT_EQ(store().unreadWith(kAlice, group), 0);
  EXPECT_TRUE(store().lastRead(kAlice, group).has_value());
}

TEST_F(MessagingStoreTest, RemoveFromChatListAndBack) {
  run(store().load());
  run(store().addOrUpdateContact(Contact{kAlice, kBob, QStringLiteral("Bob"), true, true}));
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("1"), false, "2026-12-16T09:00:00.000")));
  run(store().markThreadRead(kAlice, kBob));
  run(store().removeFromChatList(kAlice, kBob));
  const auto c = store().contact(kAlice, kBob);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->inChatList);
  EXPECT_TRUE(store().messagesWith(kAlice, kBob).isEmpty());
  EXPECT_FALSE(store().lastRead(kAlice, kBob).has_value());
  EXPECT_TRUE(store().chatContacts(kAlice).isEmpty());
  EXPECT_EQ(store().contacts(kAlice).size(), 1);

  QSignalSpy spy(&store(), &MessagingStore::changed);
  run(store().removeFromChatList(kAlice, kBob));
  EXPECT_EQ(spy.count(), 0);

  // An incoming message refreshes the contact with an empty nickname.
  run(store().addOrUpdateContact(Contact{kAlice, kBob, QString(), false, true}));
  EXPECT_EQ(store().contact(kAlice, kBob)->nickname, "Bob");
  EXPECT_TRUE(store().contact(kAlice, kBob)->inChatList);
  EXPECT_FALSE(store().contact(kAlice, kBob)->verified);
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(MessagingStoreTest, ContactChangesThatChangeNothingAreSilent) {
  run(store().load());
  run(store().addOrUpdateContact(Contact{kAlice, kBob, QStringLiteral("Bob"), true, true, true}));
  QSignalSpy spy(&store(), &MessagingStore::changed);
  run(store().setContactVerified(kAlice, kBob, true));
  run(store().restoreToChatList(kAlice, kBob));
  run(store().setContactNickname(kAlice, kBob, QStringLiteral("  Bob ")));
  run(store().setContactNickname(kAlice, QStringLiteral("nobody"), QStringLiteral("x")));
  run(store().markMineRead(kAlice, kBob));
  EXPECT_EQ(spy.count(), 0);
  run(store().setContactNickname(kAlice, kBob, QStringLiteral("  Robert ")));
  EXPECT_EQ(store().contact(kAlice, kBob)->nickname, "Robert");
  run(store().setContactVerified(kAlice, kBob, false));
  EXPECT_EQ(spy.count(), 2);

  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("a"), true, "2026-12-16T09:00:00.000")));
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("b"), false, "2026-12-16T09:01:00.000")));
  run(store().markMineRead(kAlice, kBob));
  const auto m = store().messagesWith(kAlice, kBob);
  EXPECT_TRUE(m[0].read);
  EXPECT_FALSE(m[1].read);
  EXPECT_EQ(spy.count(), 5);
}

TEST_F(MessagingStoreTest, Ordering) {
  run(store().load());
  run(store().addOrUpdateContact(Contact{kAlice, QStringLiteral("quiet"), QString(), false, true}));
  run(store().addOrUpdateContact(Contact{kAlice, QStringLiteral("old"), QString(), false, true}));
  run(store().addOrUpdateContact(Contact{kAlice, QStringLiteral("new"), QString(), false, true}));
  run(store().addMessage(
      msg(kAlice, QStringLiteral("new"), QStringLiteral("2"), false, "2026-12-16T09:00:00.000")));
  run(store().addMessage(
      msg(kAlice, QStringLiteral("old"), QStringLiteral("1"), false, "2026-12-15T09:00:00.000")));
  run(store().addMessage(
      msg(kAlice, QStringLiteral("new"), QStringLiteral("0"), false, "2026-12-14T09:00:00.000")));
  QStringList order;
  for (const auto &c : store().contacts(kAlice))
    order << c.vladHex;
  EXPECT_EQ(order, QStringList({QStringLiteral("new"), QStringLiteral("old"), QStringLiteral("quiet")}));
  QStringList bodies;
  for (const auto &m : store().messagesWith(kAlice, QStringLiteral("new")))
    bodies << m.body;
  EXPECT_EQ(bodies, QStringList({QStringLiteral("0"), QStringLiteral("2")}));

  run(store().putGroup(GroupChat{
      kAlice, QStringLiteral("quiet"), QString(), kBob, {}, at("2026-12-10T00:00:00.000"), false, true}));
  run(store().putGroup(GroupChat{
      kAlice, QStringLiteral("busy"), QString(), kBob, {}, at("2026-12-01T00:00:00.000"), false, true}));
  run(store().putGroup(GroupChat{
      kAlice, QStringLiteral("fresh"), QString(), kBob, {}, at("2026-12-12T00:00:00.000"), false, true}));
  run(store().addMessage(msg(kAlice, groupThreadKey(QStringLiteral("busy")), QStringLiteral("x"), false,
                             "2026-12-13T00:00:00.000")));
  // A message older than the group's creation does not make it more recent.
  run(store().addMessage(msg(kAlice, groupThreadKey(QStringLiteral("fresh")), QStringLiteral("x"), false,
                             "2026-11-01T00:00:00.000")));
  QStringList groups;
  for (const auto &g : store().groups(kAlice))
    groups << g.groupId;
  EXPECT_EQ(groups, QStringList({QStringLiteral("busy"), QStringLiteral("fresh"), QStringLiteral("quiet")}));

  // putGroup replaces in place.
  GroupChat renamed = *store().group(kAlice, QStringLiteral("quiet"));
  renamed = renamed.copyWith({kBob}, QStringLiteral("Renamed"));
  run(store().putGroup(renamed));
  EXPECT_EQ(store().group(kAlice, QStringLiteral("quiet"))->name, "Renamed");
  EXPECT_EQ(store().groups(kAlice).size(), 3);
  run(store().removeGroup(kAlice, QStringLiteral("busy")));
  EXPECT_FALSE(store().group(kAlice, QStringLiteral("busy")).has_value());
  EXPECT_TRUE(store().messagesWith(kAlice, groupThreadKey(QStringLiteral("busy"))).isEmpty());
}

TEST_F(MessagingStoreTest, ABatchWritesAndNotifiesOnce) {
  run(store().load());
  ASSERT_TRUE(store().flush());
  const int before = log->count();
  QSignalSpy spy(&store(), &MessagingStore::changed);
  // Inside coroutines every argument is a named value: g++ 12 may destroy a temporary of a
  // co_await operand twice.
  run(store().batch([&]() -> QCoro::Task<void> {
    const Contact bob{kAlice, kBob, QString(), true, true};
    co_await store().addOrUpdateContact(bob);
    std::function<QCoro::Task<void>()> inner = [&]() -> QCoro::Task<void> {
      const MessageRecord first = msg(kAlice, kBob, QStringLiteral("1"), false, "2026-12-16T09:00:00.000");
      co_await store().addMessage(first);
    };
    co_await store().batch(inner);
    const MessageRecord second = msg(kAlice, kBob, QStringLiteral("2"), false, "2026-12-16T09:00:01.000");
    co_await store().addMessage(second);
    EXPECT_EQ(spy.count(), 0);
  }));
  EXPECT_EQ(spy.count(), 1);
  ASSERT_TRUE(store().flush());
  EXPECT_EQ(log->count(), before + 1);

  // A failing action: the deferred work is done all the same, then the failure passes on.
  EXPECT_THROW(run(store().batch([&]() -> QCoro::Task<void> {
                 const MessageRecord third =
                     msg(kAlice, kBob, QStringLiteral("3"), false, "2026-12-16T09:00:02.000");
                 co_await store().addMessage(third);
                 throw std::runtime_error("core went away");
               })),
               std::runtime_error);
  EXPECT_EQ(spy.count(), 2);
  ASSERT_TRUE(store().flush());
  EXPECT_EQ(log->count(), before + 2);
  EXPECT_TRUE(stored().contains(QStringLiteral("\"body\":\"3\"")));

  // A batch that changes nothing writes nothing.
  run(store().batch([&]() -> QCoro::Task<void> { co_return; }));
  ASSERT_TRUE(store().flush());
  EXPECT_EQ(log->count(), before + 2);
  EXPECT_EQ(spy.count(), 2);
}

TEST_F(MessagingStoreTest, MessagesOfOneDrainKeepTheirArrivalOrder) {
  run(store().load());
  run(store().batch([&]() -> QCoro::Task<void> {
    for (int i = 0; i < 5; ++i) {
      MessageRecord m = msg(kAlice, kBob, QString::number(i), false, "2026-12-16T09:00:00.000");
      m.time = Clock::instance().stamp(); // the clock stands still in this test
      co_await store().addMessage(m);
    }
  }));
  ASSERT_TRUE(store().flush());
  store().resetForTesting();
  run(store().load());
  QStringList bodies;
  std::optional<LocalTime> last;
  for (const auto &m : store().messagesWith(kAlice, kBob)) {
    bodies << m.body;
    if (last) {
      EXPECT_LT(*last, m.time);
    }
    last = m.time;
  }
  EXPECT_EQ(bodies, QStringList({"0", "1", "2", "3", "4"}));
}

TEST_F(MessagingStoreTest, AFailedWriteKeepsTheChangesAndTriesAgain) {
  const ClockTimers timers;
  run(store().load());
  ASSERT_TRUE(store().flush());
  log->failuresLeft = 2;
  run(store().batch([&]() -> QCoro::Task<void> {
    const MessageRecord m =
        msg(kAlice, kBob, QStringLiteral("handed over"), false, "2026-12-16T09:00:00.000");
    co_await store().addMessage(m);
  }));
  EXPECT_THROW(run(store().saved()), platform::IoError);
  EXPECT_TRUE(store().hasUnsavedChanges());
  EXPECT_EQ(store().messagesWith(kAlice, kBob).size(), 1) << "nothing handed over is dropped";
  // The retry after the first second fails once more; the next, two seconds later, succeeds.
  ASSERT_EQ(Clock::instance().nextTimerInForTesting(), std::chrono::microseconds(1s));
  Clock::instance().advanceTimersForTesting(1s);
  EXPECT_THROW(run(store().saved()), platform::IoError);
  EXPECT_TRUE(store().hasUnsavedChanges());
  ASSERT_EQ(Clock::instance().nextTimerInForTesting(), std::chrono::microseconds(2s));
  Clock::instance().advanceTimersForTesting(2s);
  run(store().saved());
  EXPECT_FALSE(store().hasUnsavedChanges());
  EXPECT_TRUE(stored().contains(QStringLiteral("handed over")));

  // At quit, flush writes what a failed write left.
  log->failuresLeft = 1;
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("late"), false, "2026-12-16T09:00:01.000")));
  EXPECT_THROW(run(store().saved()), platform::IoError);
  EXPECT_TRUE(store().hasUnsavedChanges());
  EXPECT_TRUE(store().flush());
  EXPECT_TRUE(stored().contains(QStringLiteral("late")));
}

// Every change a failed write took along hears the system's reason, also one whose write was
// refused only because the one before it failed; and the first change after the failure tries
// the disk again at once, so space that came back is used without waiting for the retry.
TEST_F(MessagingStoreTest, AFailedWriteTellsItsCauseAndTheNextChangeTriesTheDiskAtOnce) {
  run(store().load());
  ASSERT_TRUE(store().flush());
  log->failuresLeft = 1;
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("first"), false, "2026-12-16T09:00:00.000")));
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("second"), false, "2026-12-16T09:00:01.000")));
  try {
    run(store().saved());
    ADD_FAILURE() << "the write did not fail";
  } catch (const platform::IoError &e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  // Written as a whole text: an append now would be refused behind the failed one.
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("third"), false, "2026-12-16T09:00:02.000")));
  EXPECT_NO_THROW(run(store().saved()));
  for (const char *body : {"first", "second", "third"})
    EXPECT_TRUE(stored().contains(QString::fromLatin1(body))) << body;
}

TEST_F(MessagingStoreTest, ARetryThatFallsInsideABatchIsWrittenAtItsEnd) {
  const ClockTimers timers;
  run(store().load());
  ASSERT_TRUE(store().flush());
  log->failuresLeft = 1;
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("retried"), false, "2026-12-16T09:00:00.000")));
  EXPECT_THROW(run(store().saved()), platform::IoError);
  ASSERT_EQ(Clock::instance().nextTimerInForTesting(), std::chrono::microseconds(1s));
  // The retry comes due while a batch waits (as a drain waits for the core) and changes nothing.
  run(store().batch([&]() -> QCoro::Task<void> {
    Clock::instance().advanceTimersForTesting(1s);
    co_return;
  }));
  run(store().saved());
  EXPECT_FALSE(store().hasUnsavedChanges());
  EXPECT_TRUE(stored().contains(QStringLiteral("retried")));
}

TEST_F(MessagingStoreTest, NothingIsWrittenBeforeLoad) {
  run(store().addOrUpdateContact(Contact{kAlice, kBob, QString(), false, true}));
  EXPECT_TRUE(store().flush());
  EXPECT_EQ(log->count(), 0);
  EXPECT_FALSE(prefs().getString(kKey).has_value());
}

TEST_F(MessagingStoreTest, StoredFileIsOwnerOnly) {
  store().setWriteHookForTesting(nullptr);
  run(store().load());
  run(store().addOrUpdateContact(Contact{kAlice, kBob, QString(), false, true}));
  ASSERT_TRUE(store().flush());
  const QString dir = tallowmark::testing::prefsDir() + QLatin1Char('/');
  QStringList files = QDir(dir).entryList({QStringLiteral("*tm_messaging_v1*")}, QDir::Files | QDir::Dirs);
  const QString parts = StoreJournal(prefs().filePathOf(kKey)).partsPath();
  for (const QString &part : QDir(parts).entryList(QDir::Files))
    files.append(QFileInfo(parts).fileName() + QLatin1Char('/') + part);
  ASSERT_EQ(files.size(), 3) << "the journal, the parts' folder and the text's one part";
  for (const QString &name : files) {
    const auto perms = QFile(dir + name).permissions();
    EXPECT_EQ(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                       QFileDevice::WriteOther),
              QFileDevice::Permissions())
        << name.toStdString();
  }
}

// Each change says what it touched, in one notification per change or per batch.
TEST_F(MessagingStoreTest, ChangesAnnounceTheirRowsOncePerBatch) {
  const QString gid = QStringLiteral("g1");
  const QString gthread = groupThreadKey(gid);
  const GroupChat group{kAlice, gid, QStringLiteral("G"), kBob, {kBob}, at("2026-12-01T08:00:00.000"),
                        false,  true};
  auto describe = [](const MessagingChanges &c) {
    QStringList out;
    for (const auto &a : c.appended)
      out << QStringLiteral("appended %1|%2 from %3 +%4")
                 .arg(a.ownerId, a.threadKey)
                 .arg(a.from)
                 .arg(a.count);
    for (const auto &m : c.messages)
      out << QStringLiteral("changed %1|%2 #%3").arg(m.ownerId, m.threadKey).arg(m.index);
    for (const auto &k : c.contacts)
      out << QStringLiteral("contact %1|%2").arg(k.ownerId, k.key);
    for (const auto &k : c.groups)
      out << QStringLiteral("group %1|%2").arg(k.ownerId, k.key);
    for (const auto &k : c.lastRead)
      out << QStringLiteral("lastRead %1|%2").arg(k.ownerId, k.key);
    for (const auto &k : c.removed)
      out << QStringLiteral("removed %1|%2").arg(k.ownerId, k.key);
    if (c.reloaded)
      out << QStringLiteral("reloaded");
    return out.join(QStringLiteral("; "));
  };
  auto add = [](const char *time, bool mine = false, const QString &thread = kBob) {
    return store().addMessage(msg(kAlice, thread, QStringLiteral("m"), mine, time));
  };
  const QString ab = kAlice + "|" + kBob, ag = kAlice + "|" + gthread;
  struct Case {
    const char *name;
    std::function<QCoro::Task<void>()> change;
    QString expected; // empty: no notification at all
  };
  const std::vector<Case> cases = {
      {"an arrival at the end", [&] { return add("2026-12-16T09:05:00.000"); },
       "appended " + ab + " from 2 +1"},
      {"a message older than the thread goes first", [&] { return add("2026-12-16T08:00:00.000"); },
       "appended " + ab + " from 0 +1"},
      {"a batch of two messages and a name",
       [&] {
         return store().batch([&]() -> QCoro::Task<void> {
           co_await add("2026-12-16T09:05:00.000");
           co_await add("2026-12-16T09:06:00.000");
           co_await store().setContactNickname(kAlice, kBob, QStringLiteral("Bobby"));
         });
       },
       "appended " + ab + " from 2 +2; contact " + ab},
      {"a read receipt changes my message in place", [&] { return store().markMineRead(kAlice, kBob); },
       "changed " + ab + " #0"},
      {"reading the thread", [&] { return store().markThreadRead(kAlice, kBob); }, "lastRead " + ab},
      {"a contact's verification", [&] { return store().setContactVerified(kAlice, kBob, false); },
       "contact " + ab},
      {"a group renamed",
       [&] {
         GroupChat renamed = group;
         renamed.name = QStringLiteral("H");
         return store().putGroup(renamed);
       },
       "group " + kAlice + "|" + gid},
      {"a group message", [&] { return add("2026-12-16T09:05:00.000", false, gthread); },
       "appended " + ag + " from 1 +1"},
      {"a chat taken out of the list", [&] { return store().removeFromChatList(kAlice, kBob); },
       "contact " + ab + "; lastRead " + ab + "; removed " + ab},
      {"a group deleted", [&] { return store().removeGroup(kAlice, gid); },
       "group " + kAlice + "|" + gid + "; lastRead " + ag + "; removed " + ag},
      {"an owner deleted", [&] { return store().removeOwner(kAlice); }, "reloaded"},
      {"the chats read again", [&] { return store().load(); }, "reloaded"},
      {"the chats handed over as written",
       [&] {
         store().flush();
         QByteArray handed = QByteArray::fromStdString(store().encodeUtf8());
         const std::string_view text(handed.constData(), size_t(handed.size()));
         return store().load(std::move(handed), text);
       },
       "reloaded"},
      {"a change that changes nothing", [&] { return store().setContactVerified(kAlice, kBob, true); }, ""},
      {"a batch that changes nothing",
       [&] { return store().batch([]() -> QCoro::Task<void> { co_return; }); }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    store().flush();
    store().resetForTesting();
    tallowmark::testing::clearPrefs();
    run(store().load());
    run(store().addOrUpdateContact(Contact{kAlice, kBob, QStringLiteral("Bob"), true, true}));
    run(store().putGroup(group));
    run(add("2026-12-16T09:00:00.000", true));
    run(add("2026-12-16T09:01:00.000"));
    run(add("2026-12-16T09:00:00.000", false, gthread));
    QStringList told;
    const auto connection =
        QObject::connect(&store(), &MessagingStore::changed,
                         [&](const MessagingChanges &changes) { told << describe(changes); });
    run(c.change());
    QObject::disconnect(connection);
    EXPECT_EQ(told.size(), c.expected.isEmpty() ? 0 : 1);
    EXPECT_EQ(told.join(QLatin1Char('\n')).toStdString(), c.expected.toStdString());
  }
}

// A text handed over by the one who just wrote it to the file (a restore), as bytes or read
// ahead on a worker, loads as a read of that file would: the content, the receipts in the
// header of the journal beside it, and a next write that is whole, since the journal names the
// text that was there before.
TEST_F(MessagingStoreTest, AHandedTextLoadsAsItsFileWould) {
  run(store().load());
  fill();
  store().addDeliveryReceipt(kAlice, QStringLiteral("r1"));
  ASSERT_TRUE(store().flush());
  const QString written = QStringLiteral(
      R"({"contacts":[],"messages":[{"ownerId":"a1a1a1a1a1a1a1a1","peerVladHex":"b2b2b2b2b2b2b2b2",)"
      R"("body":"restored","mine":false,"time":"2026-12-01T10:00:00.000"}],"groups":[],"lastRead":{}})");
  struct Loaded {
    QString content;
    QStringList receipts;
    QString afterAChange;
  };
  enum class How { read, handed, readAhead };
  auto loadWith = [&](How how) {
    prefs().setString(kKey, written);
    store().resetForTesting();
    if (how == How::read) {
      run(store().load());
    } else {
      // The bytes go with the store: it must not read them once their first holder lets go.
      QByteArray bytes = written.toUtf8();
      const std::string_view text(bytes.constData(), size_t(bytes.size()));
      if (how == How::handed) {
        run(store().load(std::move(bytes), text));
      } else {
        run(store().load(MessagingStore::readAhead(std::exchange(bytes, QByteArray()), text).result()));
      }
    }
    Loaded out{store().encode(), store().deliveryReceipts(kAlice), {}};
    run(store().addMessage(msg(kAlice, kBob, QStringLiteral("after"), true, "2026-12-16T09:30:00.000")));
    EXPECT_TRUE(store().flush());
    out.afterAChange = stored();
    return out;
  };
  const Loaded read = loadWith(How::read);
  EXPECT_TRUE(read.content.contains(QStringLiteral("\"restored\"")));
  EXPECT_EQ(read.receipts, QStringList{QStringLiteral("r1")});
  EXPECT_TRUE(read.afterAChange.contains(QStringLiteral("\"after\"")));
  for (const How how : {How::handed, How::readAhead}) {
    SCOPED_TRACE(how == How::handed ? "handed" : "read ahead");
    const Loaded handed = loadWith(how);
    EXPECT_EQ(handed.content, read.content);
    EXPECT_EQ(handed.receipts, read.receipts);
    EXPECT_EQ(handed.afterAChange, read.afterAChange);
  }
}

// A text read ahead changes nothing until it is loaded: one dropped, or not yet taken, leaves
// the store as it was. One that is not a store's text loads as such a file would: empty, the
// text kept beside.
TEST_F(MessagingStoreTest, ATextReadAheadCountsOnlyOnceLoaded) {
  run(store().load());
  fill();
  ASSERT_TRUE(store().flush());
  const QString before = store().encode();
  auto ahead = [](const char *text) {
    QByteArray bytes(text);
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    return MessagingStore::readAhead(bytes, view).result();
  };
  std::shared_ptr<MessagingStore::TextRead> kept =
      ahead(R"({"contacts":[],"messages":[],"groups":[],"lastRead":{}})");
  ahead(R"({"contacts":[],"messages":[]})").reset();
  EXPECT_EQ(store().encode(), before);

  std::shared_ptr<MessagingStore::TextRead> broken = ahead(R"({"contacts":[{"ownerId":7}],"messages":[]})");
  EXPECT_EQ(store().encode(), before);
  prefs().setString(kKey, QStringLiteral(R"({"contacts":[{"ownerId":7}],"messages":[]})"));
  run(store().load(broken));
  EXPECT_EQ(store().contacts(kAlice).size(), 0);
  EXPECT_EQ(store().messagesWith(kAlice, kBob).size(), 0);
  EXPECT_EQ(keptAsideFiles().size(), 1);
  EXPECT_THROW(run(store().load(broken)), std::logic_error);
  kept.reset();
}

// The counts kept as messages arrive agree with a count from scratch.
TEST_F(MessagingStoreTest, KeptCountsAgreeWithACountAfterLoading) {
  run(store().load());
  run(store().addOrUpdateContact(Contact{kAlice, kBob, QString(), true, true}));
  struct Counts {
    int unread, incoming, messages;
    QString last;
  };
  auto counts = [] {
    return Counts{store().unreadWith(kAlice, kBob), store().incomingWith(kAlice, kBob),
                  store().messageCount(kAlice, kBob), store().lastMessageWith(kAlice, kBob)->body};
  };
  const char *times[] = {"2026-12-16T09:00:00.000", "2026-12-16T08:00:00.000", "2026-12-16T09:30:00.000",
                         "2026-12-16T09:30:00.000", "2026-12-16T07:00:00.000"};
  int i = 0;
  for (const char *time : times) {
    MessageRecord m = msg(kAlice, kBob, QString::number(i), i % 2 == 1, time);
    run(store().addMessage(m));
    if (i == 2)
      run(store().markThreadRead(kAlice, kBob));
    ++i;
  }
  run(store().markMineRead(kAlice, kBob));
  const Counts kept = counts();
  EXPECT_EQ(kept.last, "3") << "of equal times the later arrival is last";
  ASSERT_TRUE(store().flush());
  store().resetForTesting();
  run(store().load());
  const Counts counted = counts();
  EXPECT_EQ(kept.unread, counted.unread);
  EXPECT_EQ(kept.incoming, counted.incoming);
  EXPECT_EQ(kept.messages, counted.messages);
  EXPECT_EQ(kept.last, counted.last);
  QStringList order;
  store().forEachMessageWith(kAlice, kBob, [&](const MessageRecord &m) { order << m.body; });
  EXPECT_EQ(order, QStringList({"4", "1", "0", "2", "3"}));
  for (const MessageRecord &m : store().messagesWith(kAlice, kBob))
    EXPECT_TRUE(!m.mine || m.read) << m.body.toStdString();
}

// What a screen reads of a long thread agrees with the whole thread: a range of its rows (clamped
// to it), the incoming messages after a row, the newest incoming one and the first unread one.
TEST_F(MessagingStoreTest, PartsOfAThreadAgreeWithTheWholeThread) {
  run(store().load());
  run(store().addOrUpdateContact(Contact{kAlice, kBob, QString(), true, true}));
  const QString group = groupThreadKey(QStringLiteral("g1"));
  // Stored out of time order, mine and forwarded among them; the newest few are mine.
  struct Stored {
    const char *time;
    bool mine, forwarded;
  };
  const Stored thread[] = {
      {"2026-12-16T09:00:00.000", false, false}, {"2026-12-16T08:00:00.000", true, false},
      {"2026-12-16T09:30:00.000", false, true},  {"2026-12-16T07:00:00.000", false, false},
      {"2026-12-16T10:00:00.000", false, false}, {"2026-12-16T11:00:00.000", true, false},
      {"2026-12-16T12:00:00.000", true, false}};
  for (const QString &key : {kBob, group}) {
    int i = 0;
    for (const Stored &s : thread) {
      MessageRecord m = msg(kAlice, key, QString::number(i++), s.mine, s.time);
      m.forwarded = s.forwarded;
      run(store().addMessage(m));
    }
  }
  for (const QString &key : {kBob, group}) {
    SCOPED_TRACE(key.toStdString());
    const QList<MessageRecord> all = store().messagesWith(kAlice, key);
    ASSERT_EQ(all.size(), 7);
    struct Range {
      int from, to;
      QStringList bodies;
    };
    for (const Range &r : std::vector<Range>{{0, 7, {"3", "1", "0", "2", "4", "5", "6"}},
                                             {5, 7, {"5", "6"}},
                                             {-3, 2, {"3", "1"}},
                                             {4, 100, {"4", "5", "6"}},
                                             {3, 3, {}},
                                             {6, 2, {}}}) {
      QStringList bodies;
      for (const MessageRecord &m : store().messagesWith(kAlice, key, r.from, r.to))
        bodies << m.body;
      EXPECT_EQ(bodies, r.bodies) << r.from << ".." << r.to;
    }
    for (int row = -1; row < 7; ++row) {
      int theirs = 0;
      for (int i = row + 1; i < 7; ++i)
        theirs += !all[i].mine;
      EXPECT_EQ(store().incomingAfter(kAlice, key, row), theirs) << "after " << row;
    }
    EXPECT_EQ(store().lastIncomingRow(kAlice, key), 4);
    EXPECT_EQ(store().firstUnreadRow(kAlice, key), 0) << "nothing read yet";
  }
  EXPECT_EQ(store().messagesWith(kAlice, QStringLiteral("none"), 0, 5).size(), 0);
  EXPECT_EQ(store().incomingAfter(kAlice, QStringLiteral("none"), -1), 0);
  EXPECT_EQ(store().lastIncomingRow(kAlice, QStringLiteral("none")), -1);
  EXPECT_EQ(store().firstUnreadRow(kAlice, QStringLiteral("none")), -1);

  // Read up to the message of 09:00: the first unread one after it is not the forwarded one.
  run(store().markReadThrough(kAlice, group, 2));
  ASSERT_EQ(store().unreadWith(kAlice, group), 1);
  EXPECT_EQ(store().firstUnreadRow(kAlice, group), 4) << "history of 09:30 is never unread";
  run(store().markThreadRead(kAlice, kBob));
  EXPECT_EQ(store().firstUnreadRow(kAlice, kBob), -1);
}

TEST(MessagingKeysTest, ShortIdAndDisplayName) {
  const QString vlad = QStringLiteral("0aff0aff0aff0aff0aff");
  const QString digest = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromHex(vlad.toLatin1()), QCryptographicHash::Sha3_256).toHex());
  EXPECT_EQ(shortId(vlad), shortHex(digest));
  EXPECT_EQ(shortId(QStringLiteral("not hex at all")), shortHex(QStringLiteral("not hex at all")));
  EXPECT_EQ(shortId(QStringLiteral("abc")), QStringLiteral("abc"));
  EXPECT_EQ(groupThreadKey(QStringLiteral("g1")), "group:g1");
  EXPECT_EQ(lastReadKey(QStringLiteral("o"), QStringLiteral("group:g1")), "o|group:g1");

  Contact c{QStringLiteral("o"), vlad, QStringLiteral("  Bob  "), false, true};
  EXPECT_EQ(c.displayName(), "Bob");
  c.nickname = QStringLiteral("   ");
  EXPECT_EQ(c.displayName(), shortId(vlad));
  c.nickname = shortHex(vlad);
  EXPECT_EQ(c.displayName(), shortId(vlad)) << "a nickname that is only the shortened VLAD says nothing";
  EXPECT_TRUE((GroupChat{QString(), QString(), QString(), vlad, {}, {}, false, true}).isAdmin(vlad));
  EXPECT_FALSE(
      (GroupChat{QString(), QString(), QString(), vlad, {}, {}, false, true}).isAdmin(vlad.toUpper()));
}

} // namespace

int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
