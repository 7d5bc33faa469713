/*
 * Turns a colour palette into a Qt palette, builds monospace text styles, and tracks the desktop's
 * brightness and contrast settings over D-Bus. PlatformBrightness reads both settings in its
 * constructor and then subscribes to the portal's change signal; both routes pass through unwrap()
 * and the same two converters. A forced value hides the desktop's one without erasing it. Every
 * path that can alter an answer compares the effective value before and after, so changed() fires
 * only on a visible difference. The signal carries no data, so listeners ask value() and
 * highContrast() again.
 */
#include "Theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QWidget>

namespace tallowmark {

namespace {
// fromRgba keeps the alpha byte; the plain QColor(QRgb) constructor would drop it and make
// translucent palette entries opaque.
QColor c(QRgb v) {
  return QColor::fromRgba(v);
}
} // namespace

TmTheme buildTmTheme(Brightness brightness) {
  return buildTmTheme(TmPalette::of(brightness));
}

TmTheme buildTmTheme(const TmPalette &p) {
  TmTheme t;
  t.brightness = p.brightness;

  QPalette &q = t.palette;
  const QColor onAccent = c(p.onAccent);
  // Active and Inactive get identical colours, so a window does not change its look when it loses
  // focus.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    q.setColor(group, QPalette::Window, c(p.background));
    q.setColor(group, QPalette::WindowText, c(p.textPrimary));
    q.setColor(group, QPalette::Base, c(p.surface));
    q.setColor(group, QPalette::AlternateBase, c(p.field));
    q.setColor(group, QPalette::Text, c(p.textPrimary));
    q.setColor(group, QPalette::Button, c(p.surface));
    q.setColor(group, QPalette::ButtonText, c(p.textPrimary));
    q.setColor(group, QPalette::BrightText, c(p.danger));
    q.setColor(group, QPalette::Highlight, c(p.accent));
    q.setColor(group, QPalette::HighlightedText, onAccent);
    q.setColor(group, QPalette::Link, c(p.accent));
    q.setColor(group, QPalette::LinkVisited, c(p.accent));
    q.setColor(group, QPalette::PlaceholderText, c(p.textSecondary));
    q.setColor(group, QPalette::ToolTipBase, c(p.surface));
    q.setColor(group, QPalette::ToolTipText, c(p.textPrimary));
    q.setColor(group, QPalette::Light, c(p.surface));
    q.setColor(group, QPalette::Midlight, c(p.divider));
    q.setColor(group, QPalette::Mid, c(p.divider));
    q.setColor(group, QPalette::Dark, c(p.divider));
    q.setColor(group, QPalette::Shadow, c(p.divider));
  }
  // Disabled widgets lose the accent: text falls back to the secondary colour and a selection to
  // the divider colour.
  q.setColor(QPalette::Disabled, QPalette::Window, c(p.background));
  q.setColor(QPalette::Disabled, QPalette::Base, c(p.field));
  q.setColor(QPalette::Disabled, QPalette::Button, c(p.field));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
    q.setColor(QPalette::Disabled, role, c(p.textSecondary));
  q.setColor(QPalette::Disabled, QPalette::Highlight, c(p.divider));

  return t;
}

QStringList monoFamilies() {
  return {QStringLiteral("monospace"), QStringLiteral("SF Mono"),     QStringLiteral("Menlo"),
          QStringLiteral("Consolas"),  QStringLiteral("Roboto Mono"), QStringLiteral("monospace")};
}

// The colour is fixed when the style is built, so a style kept across a palette change still holds
// the old one and has to be built again. Without a weight the font keeps QFont's default.
TextStyle monoStyle(double size, std::optional<QColor> color, std::optional<QFont::Weight> fontWeight) {
  TextStyle s;
  s.font.setFamilies(monoFamilies());
  // The hint steers Qt's substitution when none of the listed families is installed.
  s.font.setStyleHint(QFont::Monospace);
  s.font.setPointSizeF(size);
  if (fontWeight)
    s.font.setWeight(*fontWeight);
  s.color = color ? *color : TmColors::textPrimary();
  return s;
}

QString TextStyle::css() const {
  QStringList families;
  for (const QString &f : font.families())
    families << QStringLiteral("\"%1\"").arg(f);
  // The first arg() call fills %1 and %2 together, and the next two fill the lowest markers left,
  // so their order matters. Qt 6 font weights use the CSS scale, so DemiBold comes out as 600.
  return QStringLiteral("color: %1; font-family: %2; font-size: %3pt; font-weight: %4;")
      .arg(cssColor(color), families.join(QLatin1Char(',')))
      .arg(font.pointSizeF())
      .arg(int(font.weight()));
}

// Labels draw with WindowText and text fields with Text, so both roles are set. Starting from the
// widget's own palette leaves its other roles as they were.
void TextStyle::applyTo(QWidget *w) const {
  w->setFont(font);
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, color);
  pal.setColor(QPalette::Text, color);
  w->setPalette(pal);
}

// --- desktop brightness -------------------------------------------------------------------------

namespace {
const char *kPortalService = "org.freedesktop.portal.Desktop";
const char *kPortalPath = "/org/freedesktop/portal/desktop";
const char *kSettingsIface = "org.freedesktop.portal.Settings";

QVariant unwrap(QVariant v) {
  // Read answers a variant inside a variant; the change signal carries one.
  while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    v = v.value<QDBusVariant>().variant();
  return v;
}

// 1 is "prefer dark"; 0 (no preference) and 2 (prefer light) are light.
Brightness fromColorScheme(const QVariant &v) {
  // toUInt() gives 0 for a value it cannot convert, so an answer of an unexpected type counts as
  // light.
  return v.toUInt() == 1 ? Brightness::dark : Brightness::light;
}

// 1 is "higher contrast"; 0 is no preference.
bool fromContrast(const QVariant &v) {
  return v.toUInt() == 1;
}

// Gives nullopt on an error, a timeout or an empty reply, and the caller then leaves its member at
// the default. The call blocks the calling thread for up to 300 ms.
std::optional<QVariant> readAppearance(QDBusConnection &bus, const char *key) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsIface, QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QString::fromLatin1(key);
  // Short: the first frame waits for this answer, and a missing portal answers at once.
  QDBusMessage reply = bus.call(call, QDBus::Block, 300);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
    return unwrap(reply.arguments().constFirst());
  return std::nullopt;
}
} // namespace

// The first call runs the constructor and so may wait for two portal reads. The object is not
// destroyed at exit, which keeps its teardown from running after Qt's own.
PlatformBrightness &PlatformBrightness::instance() {
  static PlatformBrightness *self = new PlatformBrightness;
  return *self;
}

PlatformBrightness::PlatformBrightness() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus the defaults, light and standard contrast, stay in place and no change
  // signal is followed.
  if (!bus.isConnected())
    return;
  if (const std::optional<QVariant> scheme = readAppearance(bus, "color-scheme"))
    m_desktop = fromColorScheme(*scheme);
  // A portal without the key (older ones) answers with an error at once.
  if (const std::optional<QVariant> contrast = readAppearance(bus, "contrast"))
    m_desktopHighContrast = fromContrast(*contrast);
  // This string-based connection is matched at run time: the slot's parameters must fit the
  // signal's two strings and one variant.
  bus.connect(kPortalService, kPortalPath, kSettingsIface, QStringLiteral("SettingChanged"), this,
              SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

Brightness PlatformBrightness::value() const {
  return m_forced ? *m_forced : m_desktop;
}

// Forcing dark on a dark desktop emits nothing; lifting that override after the desktop has turned
// light does emit.
void PlatformBrightness::setForTesting(std::optional<Brightness> b) {
  const Brightness before = value();
  m_forced = b;
  if (value() != before)
    emit changed();
}

bool PlatformBrightness::highContrast() const {
  return m_forcedHighContrast ? *m_forcedHighContrast : m_desktopHighContrast;
}

void PlatformBrightness::setHighContrastForTesting(std::optional<bool> high) {
  const bool before = highContrast();
  m_forcedHighContrast = high;
  if (highContrast() != before)
    emit changed();
}

void PlatformBrightness::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value) {
  // The portal sends this signal for settings of other namespaces too, which are dropped here.
  if (ns != QLatin1String("org.freedesktop.appearance"))
    return;
  if (key == QLatin1String("color-scheme")) {
    // The parameter `value` hides the method value() in this slot, so the comparison for
    // brightness is made in setDesktop().
    setDesktop(fromColorScheme(unwrap(value.variant())));
  } else if (key == QLatin1String("contrast")) {
    const bool before = highContrast();
    m_desktopHighContrast = fromContrast(unwrap(value.variant()));
    if (highContrast() != before)
      emit changed();
  }
}

// While a value is forced, the desktop's new one is stored silently and shows once the override is
// lifted.
void PlatformBrightness::setDesktop(Brightness b) {
  const Brightness before = value();
  m_desktop = b;
  if (value() != before)
    emit changed();
}

} // namespace tallowmark
