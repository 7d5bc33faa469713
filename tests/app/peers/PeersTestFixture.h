// The fixture of the presence, dashboard and peers-screen tests: the scripted core with the
// network calls, an active identity, contacts of it and a window focus the test controls.
#pragma once

#include "PeersTestCore.h"

#include "tests/app/messaging/MessagingTestIdentity.h"
#include "tests/app/messaging/MessagingTestSupport.h"

#include "messaging/MessagingStore.h"
#include "peers/PeerNodeController.h"
#include "peers/PresenceController.h"
#include "platform/AppFocus.h"

#include <QApplication>
#include <QLabel>

#include <ostream>

// GoogleTest finds this overload by argument-dependent lookup, and QString lives in the global
// namespace, so both PrintTo functions must stay outside tmtest or failed comparisons would no
// longer use them.
inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os) {
  *os << '[' << l.join(QStringLiteral("|")).toStdString() << ']';
}

namespace tmtest {

class PeersFixture : public MessagingFixture {
protected:
  void SetUp() override {
    MessagingFixture::SetUp();
    net = std::make_shared<PeersCore>();
    // One object behind two pointers: the base fixture works through core, while tests script and
    // count the calls through net.
    core = net;
    ambrel::CoreLib::instance().installApiForTesting(net);
    tallowmark::PresenceController::instance().resetForTesting();
    tallowmark::PeerNodeController::instance().resetForTesting();
    tallowmark::AppFocus::instance().forceForTesting(true);
  }
  // The controllers are singletons that outlive the test, so a refresh still running here would
  // carry on into the next test's core.
  void TearDown() override {
    // Let refreshes still running finish against this test's core.
    runUntil([] { return !tallowmark::PresenceController::instance().refreshing(); }, 3000);
    runFor(10);
    // Drops the focus forced in SetUp, so the next fixture starts with no override.
    tallowmark::AppFocus::instance().forceForTesting(std::nullopt);
    tallowmark::PresenceController::instance().resetForTesting();
    tallowmark::PeerNodeController::instance().resetForTesting();
    identities.tearDown();
    MessagingFixture::TearDown();
  }

  // Ids of 98 equal characters: the same letter gives the same contact, another letter a different
  // one.
  static QString vlad(char c) { return QString(98, QLatin1Char(c)); }

  tallowmark::Contact addContact(const QString &nickname, char c, bool verified = false) {
    tallowmark::Contact contact;
    contact.ownerId = identities.id();
    contact.vladHex = vlad(c);
    contact.nickname = nickname;
    contact.verified = verified;
    contact.added = true;
    run(store().addOrUpdateContact(contact));
    return contact;
  }

  // A widget that isn't there yields "<missing name>", so the comparison fails with a readable
  // text and no null pointer is followed.
  template <typename T = QLabel> static QString textOf(QWidget *root, const QString &name) {
    auto *w = root->findChild<T *>(name);
    return w ? w->text() : QStringLiteral("<missing %1>").arg(name);
  }
  template <typename T = QLabel> static QStringList textsOf(QWidget *root, const QString &name) {
    QStringList out;
    for (auto *w : root->findChildren<T *>(name))
      out.append(w->text());
    return out;
  }

  std::shared_ptr<PeersCore> net;
  ActiveIdentity identities{m_tmp};
};

} // namespace tmtest
