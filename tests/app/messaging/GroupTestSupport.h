// The fixture of the group tests: the messaging fixture plus an identity whose VLAD is known, so
// the group handler and the screens find their own VLAD, and builders of incoming records.
#pragma once

#include "MessagingTestSupport.h"

#include "identity/IdentityController.h"
#include "messaging/GroupMessaging.h"
#include "messaging/GroupWire.h"

namespace tmtest {

// Lower-case hex on purpose: the reader refuses a record whose group id has upper-case letters, so
// records built with this id stay readable.
inline const QString kGid = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
inline const QString kAdmin = QStringLiteral("aa01aa01aa01aa01");
inline const QString kBob = QStringLiteral("bb02bb02bb02bb02");
inline const QString kMe = QStringLiteral("cc03cc03cc03cc03");
inline const QString kDan = QStringLiteral("dd04dd04dd04dd04");
inline const QString kGroupBoot = QStringLiteral("/ip4/127.0.0.1/udp/1984/quic-v1");

// An unverified message also carries a reason text, while a verified one has an empty reason, so
// the two fields never contradict each other.
inline ambrel::IncomingMessage groupMessage(const QString &sender, const QString &record,
                                            bool verified = true) {
  return ambrel::IncomingMessage{sender, record,
                                 QString::fromLatin1(tallowmark::GroupMessaging::kContentType), verified,
                                 verified ? QString() : QStringLiteral("not checked")};
}

// Sender and admin are separate arguments, so a test can send a roster that names somebody other
// than its sender as admin. The member list goes to the writer as given; the admin is not added to
// it.
inline ambrel::IncomingMessage rosterFrom(const QString &sender, const QString &admin,
                                          const QStringList &members,
                                          const QString &name = QStringLiteral("Team"), bool verified = true,
                                          const QString &gid = kGid) {
  return groupMessage(sender, tallowmark::GroupWire::rosterRecord(admin, gid, members, name), verified);
}

inline ambrel::IncomingMessage textFrom(const QString &sender, const QString &body, bool verified = true,
                                        const QString &gid = kGid) {
  return groupMessage(sender, tallowmark::GroupWire::textRecord(gid, body), verified);
}

class GroupFixture : public MessagingFixture {
protected:
  // The order matters: the data directory is set before load(), so the identities are read from
  // the temporary folder. The VLAD can only be set by an update, because it needs the id that
  // addIdentity returns.
  void SetUp() override {
    MessagingFixture::SetUp();
    tallowmark::GroupMessaging::resetForTesting();
    auto &ids = tallowmark::IdentityController::instance();
    ids.resetForTesting();
    ids.setAppDataDirForTesting(m_tmp.filePath(QStringLiteral("appdata")));
    run(ids.load());
    const tallowmark::IdentityRecord r =
        run(ids.addIdentity(QStringLiteral("Me"), QStringLiteral("personal")));
    tallowmark::IdentityChanges changes;
    // Stored in upper case while the records and kMe use lower case, so code that compares the two
    // without folding case fails these tests.
    changes.vladHex = kMe.toUpper();
    run(ids.updateIdentity(r.id, changes));
    owner = r.id;
  }

  // The controllers are singletons and outlive the test. Both are reset and the directory override
  // is emptied before the base goes down, so the next test does not start with this one's identity
  // or folder.
  void TearDown() override {
    tallowmark::GroupMessaging::resetForTesting();
    tallowmark::IdentityController::instance().resetForTesting();
    tallowmark::IdentityController::instance().setAppDataDirForTesting({});
    MessagingFixture::TearDown();
  }

  // Only builds the value; nothing is stored until putGroup. It reads owner, which is empty before
  // SetUp has run.
  tallowmark::GroupChat group(const QStringList &members, const QString &admin = kAdmin, bool left = false,
                              bool adminVerified = true) const {
    return tallowmark::GroupChat{owner, kGid,         QStringLiteral("Team"),
                                 admin, members,      tallowmark::Clock::instance().nowPrecise(),
                                 left,  adminVerified};
  }
  void putGroup(const tallowmark::GroupChat &g) { run(store().putGroup(g)); }
  QList<tallowmark::MessageRecord> thread() const {
    return store().messagesWith(owner, tallowmark::groupThreadKey(kGid));
  }
  int ingest(const QList<ambrel::IncomingMessage> &incoming) {
    return run(tallowmark::GroupMessaging::ingest(incoming, ownerContext(), kMe));
  }
  // All three fields are strings in the order folder, owner, bootstrap, so swapping two of them
  // would still compile.
  tallowmark::OwnerContext ownerContext(const QString &bootstrap = kGroupBoot) const {
    return {folder(), owner, bootstrap};
  }
  // Members held by the core (reachable at once) and members it cannot find.
  void reachable(const QStringList &vlads) {
    for (const auto &v : vlads)
      core->heldKeys.insert(v);
  }
  void unknown(const QStringList &vlads) {
    for (const auto &v : vlads)
      core->resolve.insert(v, ambrel::ResolveResult{});
  }

  QString owner;
};

} // namespace tmtest
