/*
 * Turns the chosen theme and contrast into one palette and keeps the whole window drawn in it.
 * TmFrame applies the palette, hosts the navigator and cross-fades on a switch; TmApp fills that
 * frame with the main window behind the lock gate. Changes in the settings or on the desktop
 * arrive as signals, and both end in restyle when the look really differs. The palette must be
 * active before widgets are built, which fixes the order in the constructors.
 */
#include "TmApp.h"

#include "StoreProblemsBar.h"

#include "lock/ui/AppLockGate.h"
#include "lock/ui/PinFlows.h"
#include "messaging/ChatTransport.h"
#include "shell/ui/MainShell.h"
#include "ui/Navigator.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "update/ui/AppUpdatePrompt.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace tallowmark {

Brightness effectiveBrightness(ThemeMode mode) {
  switch (mode) {
  case ThemeMode::dark:
    return Brightness::dark;
  case ThemeMode::light:
    return Brightness::light;
  // Leaves the switch, so that the desktop's current brightness decides below.
  case ThemeMode::system:
    break;
  }
  return PlatformBrightness::instance().value();
}

bool effectiveHighContrast(ContrastMode contrast) {
  switch (contrast) {
  case ContrastMode::standard:
    return false;
  case ContrastMode::high:
    return true;
  case ContrastMode::system:
    break;
  }
  return PlatformBrightness::instance().highContrast();
}

const TmPalette &effectivePalette(ThemeMode mode, ContrastMode contrast) {
  return TmPalette::of(effectiveBrightness(mode), effectiveHighContrast(contrast));
}

TmFrame::TmFrame(QWidget *home, ThemeMode mode, NavigatorKey *navKey, QWidget *parent,
                 const NavigatorHolder &holder, ContrastMode contrast)
    : QWidget(parent), m_mode(mode), m_contrast(contrast) {
  setObjectName(QStringLiteral("tmFrame"));
  // The only supported locale.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Comes before the navigator is made, so the kit style is already in force for it.
  applyPalette();
  m_navigator = new Navigator(home, this);
  // A holder returns the widget that goes into the layout in the navigator's place, and has to put
  // the navigator inside it.
  layout->addWidget(holder ? holder(m_navigator) : m_navigator);
  if (navKey)
    navKey->attach(m_navigator);
}

void TmFrame::applyPalette() {
  applyKitStyle(effectivePalette(m_mode, m_contrast));
}

void TmFrame::restyle(ThemeMode mode) {
  restyle(mode, m_contrast);
}

void TmFrame::restyle(ThemeMode mode, ContrastMode contrast) {
  // The switch is animated: the old look fades out over the restyled screens in 200 ms.
  QLabel *fade = nullptr;
  // A hidden or empty frame has no old look to fade from, so it is restyled at once.
  if (isVisible() && width() > 0 && height() > 0) {
    fade = new QLabel(this);
    fade->setObjectName(QStringLiteral("themeFade"));
    // The picture must be taken before applyPalette, while the old colours still show. The new
    // label is still hidden and so is not part of it; a fade still running from an earlier switch
    // is.
    fade->setPixmap(grab());
    fade->setGeometry(rect());
    fade->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  m_mode = mode;
  m_contrast = contrast;
  applyPalette();
  if (fade) {
    auto *effect = new QGraphicsOpacityEffect(fade);
    fade->setGraphicsEffect(effect);
    auto *anim = new QPropertyAnimation(effect, "opacity", fade);
    anim->setDuration(kThemeAnimationMs);
    anim->setStartValue(1.0);
    anim->setEndValue(0.0);
    // Hiding takes effect at once, while deleteLater waits for the event loop. The effect and the
    // animation are children of the label and go with it.
    connect(anim, &QPropertyAnimation::finished, fade, [fade] {
      fade->hide();
      fade->deleteLater();
    });
    fade->show();
    fade->raise();
    anim->start();
  }
}

void TmFrame::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), TmColors::background());
}

TmFrame *themedApp(QWidget *home, ThemeMode mode, NavigatorKey *navKey) {
  return new TmFrame(home, mode, navKey);
}

namespace {
// Built in the palette of the settings' mode, so that nothing is drawn in another one first.
QWidget *rootContent() {
  // Runs while the arguments for TmFrame's constructor are evaluated, so before that constructor
  // can apply the palette. Hence the palette is set here, ahead of the widgets created below.
  const SettingsController &s = SettingsController::instance();
  TmColors::setActive(effectivePalette(s.themeMode, s.contrastMode));
  installLockPrompts();
  return new AppUpdatePrompt(new MainShell(ChatTransport::messaging()));
}

QWidget *lockGateAround(Navigator *navigator) {
  return new AppLockGate(navigator);
}
} // namespace

TmApp::TmApp(QWidget *parent)
    : TmFrame(rootContent(), SettingsController::instance().themeMode, &navigatorKey(), parent,
              lockGateAround, SettingsController::instance().contrastMode) {
  // Replaces the name given by the base constructor, which has already run in full; the layout
  // used next therefore exists.
  setObjectName(QStringLiteral("tmApp"));
  // Above the lock: it names stores, nothing of what they hold.
  static_cast<QVBoxLayout *>(layout())->insertWidget(0, new StoreProblemsBar(this));
  connect(&SettingsController::instance(), &SettingsController::changed, this, &TmApp::onSettingsChanged);
  connect(&PlatformBrightness::instance(), &PlatformBrightness::changed, this,
          &TmApp::onPlatformBrightnessChanged);
}

TmApp::~TmApp() = default;

void TmApp::onSettingsChanged() {
  const SettingsController &s = SettingsController::instance();
  // The signal may come for a setting that has nothing to do with the look, and a needless restyle
  // would play the fade.
  if (s.themeMode != mode() || s.contrastMode != contrast())
    restyle(s.themeMode, s.contrastMode);
}

void TmApp::onPlatformBrightnessChanged() {
  // Only a look that follows the desktop changes; the palette tells whether it did.
  if (&effectivePalette(mode(), contrast()) != &TmColors::active())
    restyle(mode(), contrast());
}

} // namespace tallowmark
