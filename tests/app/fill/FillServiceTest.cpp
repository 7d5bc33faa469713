/*
 * Checks which identity browser fill attaches to, and what becomes of the attached vault when an
 * identity is chosen, removed or has a damaged vault file. The identity controller, the fill
 * service, the vault stores and the preferences belong to the whole process, so the fixture points
 * the controller at a fresh folder, clears the rest and only then loads. Tests change the
 * identities first and then wait for attachFromIdentities, after which they read the vault and its
 * generation.
 */
#include "fill/FillService.h"
#include "fill/FillIdentity.h"
#include "fill/VaultStore.h"

#include "identity/IdentityController.h"
#include "platform/Preferences.h"

#include "Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tallowmark;
using namespace tallowmark::fill;

namespace {

class FillServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    ids().resetForTesting();
    ids().setAppDataDirForTesting(tmp.path());
    // A stored choice left by an earlier test would take precedence in resolve.
    platform::Preferences::instance().remove(FillIdentity::kPreferenceKey);
    service().resetForTesting();
    VaultStore::resetForTesting();
    testsupport::waitFor(ids().load(std::nullopt, false));
  }
  void TearDown() override {
    ids().resetForTesting();
    ids().setAppDataDirForTesting({});
    service().resetForTesting();
  }
  static IdentityController &ids() { return IdentityController::instance(); }
  static FillService &service() { return FillService::instance(); }
  // Activates by default, so the identity added last is the active one unless the caller says
  // otherwise.
  IdentityRecord add(const QString &nickname, const QString &purpose, bool activate = true) {
    return testsupport::waitFor(ids().addIdentity(nickname, purpose, activate, QString()));
  }

  QTemporaryDir tmp;
};

} // namespace

// Each step adds one identity that changes the answer. Work wins at first as the active one; Me is
// added without being activated and still wins, because a personal identity comes before the
// active one. A stored id beats both, and an unknown stored id falls back to Me.
TEST_F(FillServiceTest, ResolvesStoredThenPersonalThenActiveButNeverRelyingParty) {
  EXPECT_FALSE(FillIdentity::resolve(ids(), std::nullopt));
  const IdentityRecord rp = add(QStringLiteral("Shop"), QStringLiteral("rp:shop.test"));
  EXPECT_FALSE(FillIdentity::resolve(ids(), std::nullopt)) << "the active one is an rp: identity";
  EXPECT_FALSE(FillIdentity::resolve(ids(), rp.id)) << "nor stored";
  const IdentityRecord work = add(QStringLiteral("Work"), QStringLiteral("work"));
  EXPECT_EQ(FillIdentity::resolve(ids(), std::nullopt)->id, work.id);
  const IdentityRecord me = add(QStringLiteral("Me"), QStringLiteral("personal"), false);
  EXPECT_EQ(FillIdentity::resolve(ids(), std::nullopt)->id, me.id);
  EXPECT_EQ(FillIdentity::resolve(ids(), work.id)->id, work.id);
  EXPECT_EQ(FillIdentity::resolve(ids(), QStringLiteral("gone"))->id, me.id);
}

// Both identities are personal and Other is the active one, yet Me is attached: among personal
// ones the first added wins here.
TEST_F(FillServiceTest, AttachesChoosesAndDropsARemovedIdentity) {
  const IdentityRecord me = add(QStringLiteral("Me"), QStringLiteral("personal"));
  const IdentityRecord other = add(QStringLiteral("Other"), QStringLiteral("personal"));
  QSignalSpy changed(&service(), &FillService::changed);
  testsupport::waitFor(service().attachFromIdentities(ids()));
  ASSERT_TRUE(service().vault());
  EXPECT_EQ(service().vault()->identityId, me.id);
  EXPECT_EQ(service().vault()->nickname, QStringLiteral("Me"));
  EXPECT_TRUE(service().vault()->store->loaded());
  EXPECT_EQ(service().vault()->store, &VaultStore::forDir(ids().dirForId(me.id)));
  EXPECT_EQ(changed.count(), 1);
  // The generation shows whether an attach did anything; it must stay the same when nothing
  // changed.
  const quint64 generation = service().generation();
  testsupport::waitFor(service().attachFromIdentities(ids()));
  EXPECT_EQ(service().generation(), generation) << "same folder and nickname: nothing to do";

  testsupport::waitFor(service().chooseVaultIdentity(other, ids()));
  EXPECT_EQ(FillIdentity::storedId(), other.id);
  EXPECT_EQ(service().vault()->identityId, other.id);

  // Saving a login gives the vault something on disk, so the check that the fill folder is gone
  // has a meaning. The folder's path is read while the identity still exists.
  const QStringList origins{QStringLiteral("a.test")};
  testsupport::waitFor(service().vault()->store->add(origins, QStringLiteral("u"), QStringLiteral("p")));
  const QString otherDir = ids().dirForId(other.id);
  testsupport::waitFor(ids().remove(other.id));
  changed.clear();
  testsupport::waitFor(service().attachFromIdentities(ids()));
  // The removed identity's vault is gone; the next one resolved is attached.
  EXPECT_EQ(service().vault()->identityId, me.id);
  // A lower bound: dropping the old vault and attaching the next are both expected to signal.
  EXPECT_GE(changed.count(), 2);
  EXPECT_FALSE(QFileInfo::exists(otherDir + QStringLiteral("/fill")));
}

// The junk is written before the first attach, so the store meets it while loading. The vault is
// attached nevertheless, and loaded() staying false is how callers can tell.
TEST_F(FillServiceTest, ADamagedVaultStillAttaches) {
  const IdentityRecord me = add(QStringLiteral("Me"), QStringLiteral("personal"));
  const QString dir = ids().dirForId(me.id);
  QDir().mkpath(dir + QStringLiteral("/fill"));
  QFile f(dir + QStringLiteral("/fill/vault.bin"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("junk");
  f.close();
  testsupport::waitFor(service().attachFromIdentities(ids()));
  ASSERT_TRUE(service().vault());
  EXPECT_FALSE(service().vault()->store->loaded());
}

// Detaching counts as a change as well: the generation has to grow although no new vault takes the
// old one's place.
TEST_F(FillServiceTest, WithOnlyARemovedIdentityNothingStaysAttached) {
  const IdentityRecord me = add(QStringLiteral("Me"), QStringLiteral("personal"));
  testsupport::waitFor(service().attachFromIdentities(ids()));
  const quint64 generation = service().generation();
  testsupport::waitFor(ids().remove(me.id));
  testsupport::waitFor(service().attachFromIdentities(ids()));
  EXPECT_FALSE(service().vault());
  EXPECT_GT(service().generation(), generation);
}
