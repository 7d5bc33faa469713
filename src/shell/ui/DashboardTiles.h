// The dashboard's rows: a summary card, a VLAD of one identity, a chat contact with its presence.
#pragma once

#include "identity/IdentityRecord.h"
#include "messaging/MessagingStore.h"
#include "peers/Presence.h"
#include "ui/Icons.h"
#include "ui/widgets/TapFrame.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace tallowmark {

class Avatar;

class DashboardStatCard : public TapFrame {
  Q_OBJECT
public:
  // Without a count the figure is not known yet and shows as "…".
  DashboardStatCard(IconKind icon, std::optional<int> count, const QString &label,
                    std::function<void()> onTap, const QString &objectName, QWidget *parent = nullptr);
  IconView *icon() const { return m_icon; }

private:
  IconView *m_icon;
};

class VladTile : public TapFrame {
  Q_OBJECT
public:
  VladTile(const IdentityRecord &record, bool active, std::function<void()> onTap, QWidget *parent = nullptr);
};

class DashboardPeerTile : public TapFrame {
  Q_OBJECT
public:
  DashboardPeerTile(const Contact &contact, Presence presence, std::function<void()> onTap,
                    QWidget *parent = nullptr);
  // Shows another answer for the same contact.
  void setPresence(Presence presence);

private:
  Avatar *m_avatar;
  QLabel *m_presence;
  QString m_name;
};

} // namespace tallowmark
