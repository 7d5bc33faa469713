/*
 * Lets the user make a signature by drawing it or typing a name, and returns it as a string to the
 * coroutine that pushed the page. The strokes live in the controller, which the paper widget
 * shares, while the typed name lives in the line edit and is copied to the paper as it changes.
 * refresh() derives the state of the buttons from the mode, the busy flag and the input. save()
 * sets the busy flag, waits for produce() and closes the page, or reports the failure and leaves
 * the page open for another try.
 */
#include "SignaturePadPage.h"

#include "SignaturePaper.h"

#include "base/ErrorText.h"
#include "signin/SignatureImages.h"
#include "signin/SignaturePadController.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/widgets/BusyIndicator.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace tallowmark {

namespace {

QString modifierName() {
#ifdef Q_OS_MACOS
  // Qt maps its CTRL modifier to the Command key on macOS, so the shortcuts below need no special
  // case there and just the name shown in the tooltips differs.
  return QStringLiteral("Cmd");
#else
  return QStringLiteral("Ctrl");
#endif
}

} // namespace

QCoro::Task<std::optional<QString>> captureSignature(QWidget *context) {
  Navigator *nav = Navigator::of(context);
  if (!nav)
    co_return std::nullopt;
  auto *page = new SignaturePadPage;
  const QVariant result = co_await nav->push(page);
  // Cancel and Escape finish the page with an empty value, whose type is not a string; that tells
  // them apart from a saved signature.
  if (result.typeId() != QMetaType::QString)
    co_return std::nullopt;
  co_return result.toString();
}

// The controller is created in the initialiser list because the paper built further down takes it
// as its argument. Signals are connected once the widgets they use exist, and setMode() comes last
// since it touches nearly all of them.
SignaturePadPage::SignaturePadPage(QWidget *parent)
    : Page(QStringLiteral("Your signature"), new QScrollArea, parent),
      m_pad(new SignaturePadController(this)) {
  setObjectName(QStringLiteral("signaturePadPage"));
  setFocusPolicy(Qt::StrongFocus);
  auto *scroll = static_cast<QScrollArea *>(body());
  setScrollsWithFocus(scroll);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto *holder = new QWidget;
  auto *centre = new QHBoxLayout(holder);
  centre->setContentsMargins(24, 16, 24, 24);
  auto *column = new QWidget;
  column->setMaximumWidth(720);
  centre->addWidget(column);
  auto *col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);
  scroll->setWidget(holder);

  auto *modes = new QWidget;
  modes->setObjectName(QStringLiteral("padModes"));
  auto *modeRow = new QHBoxLayout(modes);
  modeRow->setContentsMargins(0, 0, 0, 0);
  modeRow->setSpacing(0);
  // Creates one half of the Type/Draw switch; the expanding size policy gives both halves a share
  // of the row's width.
  auto makeMode = [modes, modeRow](const QString &name, const QString &label) {
    auto *b = new QToolButton(modes);
    b->setObjectName(name);
    b->setText(label);
    b->setCheckable(true);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setFixedHeight(40);
    modeRow->addWidget(b);
    return b;
  };
  m_typeButton = makeMode(QStringLiteral("padModeType"), QStringLiteral("Type"));
  m_drawButton = makeMode(QStringLiteral("padModeDraw"), QStringLiteral("Draw"));
  auto *group = new QButtonGroup(this);
  // Exclusive, so checking one button unchecks the other and a click on the checked one can't
  // leave the page without a mode.
  group->setExclusive(true);
  group->addButton(m_typeButton);
  group->addButton(m_drawButton);
  m_typeButton->setChecked(true);
  connect(m_typeButton, &QToolButton::clicked, this, [this] { setMode(Mode::type); });
  connect(m_drawButton, &QToolButton::clicked, this, [this] { setMode(Mode::draw); });

  m_hint = new QLabel;
  m_hint->setObjectName(QStringLiteral("padHint"));
  m_hint->setWordWrap(true);
  auto *note =
      new QLabel(QStringLiteral("Your signature stays on this device and is placed into the document "
                                "field when you approve a signing request."));
  note->setObjectName(QStringLiteral("padNote"));
  note->setWordWrap(true);

  m_typeRow = new QWidget;
  auto *typeCol = new QVBoxLayout(m_typeRow);
  typeCol->setContentsMargins(0, 0, 0, 0);
  auto *nameLabel = new QLabel(QStringLiteral("Full name"));
  nameLabel->setObjectName(QStringLiteral("padNameLabel"));
  m_name = new QLineEdit;
  m_name->setObjectName(QStringLiteral("padName"));
  m_name->setAccessibleName(QStringLiteral("Full name"));
  nameLabel->setBuddy(m_name);
  typeCol->addWidget(nameLabel);
  typeCol->addWidget(m_name);

  m_paper = new SignaturePaper(m_pad);

  auto *buttons = new QWidget;
  auto *buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  m_cancel = new QPushButton(QStringLiteral("Cancel"));
  m_cancel->setObjectName(QStringLiteral("padCancel"));
  m_save = new QPushButton(QStringLiteral("Save"));
  m_save->setObjectName(QStringLiteral("padSave"));
  m_save->setToolTip(modifierName() + QStringLiteral("+S"));
  m_saveBusy = new ButtonBusy(m_save);
  for (QPushButton *b : {m_cancel, m_save}) {
    b->setFixedHeight(52);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttonRow->addWidget(b);
  }

  for (QWidget *w : QList<QWidget *>{modes, m_hint, note, m_typeRow, m_paper, buttons})
    col->addWidget(w);
  col->addStretch(1);

  m_undo = new QToolButton;
  m_undo->setObjectName(QStringLiteral("padUndo"));
  m_undo->setToolTip(QStringLiteral("Undo (") + modifierName() + QStringLiteral("+Z)"));
  m_undo->setAutoRaise(true);
  m_clear = new QToolButton;
  m_clear->setObjectName(QStringLiteral("padClear"));
  m_clear->setText(QStringLiteral("Clear"));
  m_clear->setAutoRaise(true);
  addAction(m_undo);
  addAction(m_clear);

  // The paper shows the name while it is typed, and refresh() turns Save on or off as the name
  // becomes usable or blank.
  connect(m_name, &QLineEdit::textChanged, this, [this](const QString &text) {
    m_paper->setText(text);
    refresh();
  });
  connect(m_name, &QLineEdit::returnPressed, this, [this] { save(); });
  // Each change to the strokes comes back through this signal, so undo and clear don't need to
  // call refresh() themselves.
  connect(m_pad, &SignaturePadController::changed, this, &SignaturePadPage::refresh);
  connect(m_undo, &QToolButton::clicked, this, &SignaturePadPage::undo);
  connect(m_clear, &QToolButton::clicked, this, [this] {
    if (!m_busy)
      m_pad->clear();
  });
  connect(m_cancel, &QPushButton::clicked, this, [this] {
    if (!m_busy)
      finish({});
  });
  connect(m_save, &QPushButton::clicked, this, [this] { save(); });

  // Ctrl+Z belongs to the name field while it has the focus; the pad's undo is for draw mode.
  auto *undoKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
  // The shortcut works while the focus is on the page or one of its children, and not from
  // elsewhere in the window.
  undoKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(undoKey, &QShortcut::activated, this, &SignaturePadPage::undo);
  // Return and the keypad's Enter are different keys to Qt, so each has its own shortcut. save()
  // checks for itself whether saving is possible, so none of these has to be switched off.
  for (const QKeySequence &keys :
       {QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::Key_Return),
        QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto *saveKey = new QShortcut(keys, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, [this] { save(); });
  }

  setTextRole(m_hint, TextRole::bodyStrong, Tone::primary);
  setTextRole(note, TextRole::caption, Tone::secondary);
  setTextRole(nameLabel, TextRole::overline, Tone::secondary);
  setTextRole(m_name, TextRole::lead);
  m_typeButton->setIcon(glyphIcon(IconKind::keyboard, Tone::primary, 18));
  m_drawButton->setIcon(glyphIcon(IconKind::gesture, Tone::primary, 18));
  setSegment(m_typeButton, true, false);
  setSegment(m_drawButton, false, true);
  setButtonKind(m_cancel, ButtonKind::tonal);
  setTone(m_cancel, Tone::accent);
  setButtonKind(m_save, ButtonKind::filled);
  m_save->setIcon(glyphIcon(IconKind::check, Tone::onAccent, 18));
  m_undo->setIcon(glyphIcon(IconKind::undo, Tone::primary, 20));
  setTextRole(m_clear, TextRole::bodyStrong);
  setMode(Mode::type);
}

void SignaturePadPage::showEvent(QShowEvent *e) {
  Page::showEvent(e);
  QPointer<SignaturePadPage> self(this);
  // Deferred until the current event is done. The mode is read when the timer fires, not when the
  // page is shown, so the focus matches the mode at that moment; in draw mode the page takes it
  // itself, which keeps the shortcuts and Escape working.
  QTimer::singleShot(0, this, [self] {
    if (!self)
      return;
    if (self->m_mode == Mode::type)
      self->m_name->setFocus();
    else
      self->setFocus();
  });
}

void SignaturePadPage::keyPressEvent(QKeyEvent *e) {
  // Escape is consumed even while a save is running, so the base class doesn't get to act on it
  // then.
  if (e->key() == Qt::Key_Escape) {
    if (!m_busy)
      finish({});
    return;
  }
  Page::keyPressEvent(e);
}

// Ignored during a save, because produce() chooses its source by the mode. Switching clears
// neither the strokes nor the name, so the user can go back to either.
void SignaturePadPage::setMode(Mode mode) {
  if (m_busy)
    return;
  m_mode = mode;
  (mode == Mode::type ? m_typeButton : m_drawButton)->setChecked(true);
  m_typeRow->setVisible(mode == Mode::type);
  m_paper->setDrawing(mode == Mode::draw);
  m_hint->setText(mode == Mode::draw ? QStringLiteral("Sign on the line below, then Save.")
                                     : QStringLiteral("Type your name as you want it to appear, then Save."));
  // The constructor calls this before the page is visible; the focus is then left to showEvent().
  if (mode == Mode::type && isVisible())
    m_name->setFocus();
  refresh();
}

// Looks at the input of the current mode alone: strokes don't make an empty name savable, nor the
// other way round. A name of just spaces counts as empty.
bool SignaturePadPage::canSave() const {
  if (m_busy)
    return false;
  return m_mode == Mode::draw ? !m_pad->isEmpty() : !m_name->text().trimmed().isEmpty();
}

// Must follow any change of m_busy or m_mode, as neither sends a signal. Undo and Clear are hidden
// in type mode, and in draw mode they are enabled while there are strokes and no save is running.
void SignaturePadPage::refresh() {
  const bool drawMode = m_mode == Mode::draw;
  const bool strokes = !m_busy && !m_pad->isEmpty();
  m_undo->setVisible(drawMode);
  m_clear->setVisible(drawMode);
  m_undo->setEnabled(strokes);
  m_clear->setEnabled(strokes);
  m_typeButton->setEnabled(!m_busy);
  m_drawButton->setEnabled(!m_busy);
  m_cancel->setEnabled(!m_busy);
  m_save->setEnabled(canSave());
  m_saveBusy->setActive(m_busy);
}

void SignaturePadPage::undo() {
  // The shortcut stays active in type mode too, so the mode is checked here; otherwise it could
  // remove strokes the user can't see at that moment.
  if (m_mode == Mode::draw && !m_busy)
    m_pad->undo();
}

QCoro::Task<QString> SignaturePadPage::produce() {
  if (m_mode == Mode::draw) {
    const std::optional<QByteArray> png = m_pad->exportPng(signatureInk());
    // Thrown rather than returned, so a failed export takes the same way to the user as a failed
    // rendering: through the handler in save().
    if (!png)
      throw std::logic_error("the drawing could not be exported");
    co_return signatureDataUrl(*png);
  }
  // Copied before the wait, so later edits to the field don't affect the result: "  Ann " is
  // rendered as "Ann". No member is used after the wait, as the page may be gone by then.
  const QString name = m_name->text().trimmed();
  const QString rendered = co_await renderTextSignaturePng(name);
  co_return rendered;
}

QCoro::Task<void> SignaturePadPage::save() {
  if (!canSave())
    co_return;
  QPointer<SignaturePadPage> self(this);
  // Set before the first wait, so a second click, Enter or shortcut is stopped by canSave() and
  // can't start another save.
  m_busy = true;
  refresh();
  std::optional<QString> failure;
  QString result;
  try {
    result = co_await produce();
  } catch (const std::exception &e) {
    failure = errorText(e);
  }
  // The page can be destroyed while the image is being made; from here on members are used, so
  // this test has to come first.
  if (!self)
    co_return;
  if (failure) {
    // The flag is cleared before refresh(), which would otherwise keep the buttons disabled; the
    // strokes or the name are still there for another try.
    m_busy = false;
    refresh();
    showErrorSnack(this, QStringLiteral("Couldn't save your signature: ") + *failure);
    co_return;
  }
  // The page stays busy after a success, so nothing can cancel or save again while it closes.
  finish(result);
}

} // namespace tallowmark
