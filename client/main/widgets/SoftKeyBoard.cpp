/*
 * Turns clicks on drawn keys into key records and plays those records as Qt key events to the
 * focused field of the target window. A click reaches SpeedBtnKeyClick, which picks a virtual key
 * by the button's tag; the send methods build records, and SendInput logs each one and gives it to
 * Deliver. Two sets of state run side by side: the latches (shift_, ctrl_, alt_, win_) drive the
 * buttons, while the held_ flags follow the records and decide what a key types. Caps, FKey and
 * Move have handlers of their own.
 */
#include "client/main/widgets/SoftKeyBoard.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>
#include <cctype>

#include "client/controls/KvStdCtrls.h"
#include "client/core/widgets/ExecThread.h"

namespace corvel {
namespace {

constexpr int kVkBack = 8, kVkTab = 9, kVkReturn = 13, kVkShift = 16, kVkControl = 17, kVkMenu = 18, kVkCapital = 20,
              kVkEscape = 27, kVkSpace = 32, kVkLWin = 91, kVkApps = 93, kVkF1 = 112;

// The process's Caps Lock: this keyboard is the only one that types into the dialog by records.
bool g_caps_lock = false;

const QColor kSkyBlue(166, 202, 240);  // clSkyBlue

// The plain and shifted characters of the symbol keys.
char SymbolOf(int vk, bool shifted) {
  // The index is the digit itself, so the string starts with the character over 0: shifted '2'
  // takes index 2, which is '@'.
  static const char* const shifted_digits = ")!@#$%^&*(";
  if (vk >= '0' && vk <= '9') return shifted ? shifted_digits[vk - '0'] : static_cast<char>(vk);
  switch (vk) {
    case 186:
      return shifted ? ':' : ';';
    case 187:
      return shifted ? '+' : '=';
    case 188:
      return shifted ? '<' : ',';
    case 189:
      return shifted ? '_' : '-';
    case 190:
      return shifted ? '>' : '.';
    case 191:
      return shifted ? '?' : '/';
    case 192:
      return shifted ? '~' : '`';
    case 219:
      return shifted ? '{' : '[';
    case 220:
      return shifted ? '|' : '\\';
    case 221:
      return shifted ? '}' : ']';
    case 222:
      return shifted ? '"' : '\'';
    default:
      return 0;
  }
}

// A key face: a rounded light key on the keyboard's blue, as a bitmap so the caption is drawn.
TPicture KeyFace(int w, int h, int state) {
  QImage image(w, h, QImage::Format_RGB32);
  // The corners outside the rounded outline keep this blue, which paintEvent also gives the
  // window, so they blend in.
  image.fill(kSkyBlue);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor top = state == 2 ? QColor(120, 150, 190) : state == 1 ? QColor(255, 255, 255) : QColor(244, 248, 252);
  const QColor bottom = state == 2 ? QColor(150, 180, 215) : QColor(206, 220, 236);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setPen(QColor(70, 100, 140));
  p.setBrush(g);
  p.drawRoundedRect(QRectF(0.5, 0.5, w - 1.0, h - 1.0), 3, 3);
  return TPicture::Bitmap(image);
}

}  // namespace

// Lays the keys out row by row from left to right. The order matters beyond the looks, because
// AddKey appends to keys_ and KeyOfTag counts in that order.
TfrmSoftKB::TfrmSoftKB(QWidget* Target)
    : QWidget(Target, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      target_(Target) {
  setObjectName("frmSoftKB");
  setWindowTitle("Quorvane SoftKeyBoard");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(435, 151);
  QFont f("Tahoma");
  f.setPixelSize(11);
  setFont(f);

  const int small = 24, middle = 38, h = 24, gap = 2;
  int x = 7;
  // Returns the current left edge and moves x past the key and the gap: in row 1 the second key is
  // at 7 + 24 + 2 = 33. Each further row sets x back to 7 first.
  auto next = [&](int w) {
    const int at = x;
    x += w + gap;
    return at;
  };
  // Row 1: the grave accent, the digits, minus, equals and Back.
  const int row1[] = {192, 49, 50, 51, 52, 53, 54, 55, 56, 57, 48, 189, 187};
  for (int tag : row1) AddKey(next(small), 7, small, h, std::string(1, SymbolOf(tag, false)), tag);
  AddKey(next(63), 7, 63, h, "Back", 21);
  // Row 2: Tab, q..p, the brackets and Enter, which reaches into the next row.
  x = 7;
  AddKey(next(middle), 35, middle, h, "Tab", 22);
  for (char c : std::string("qwertyuiop")) AddKey(next(small), 35, small, h, std::string(1, c), 4);
  AddKey(next(small), 35, small, h, "[", 219);
  AddKey(next(small), 35, small, h, "]", 221);
  // Enter starts at x 359 and goes down from 35 to 84; the last key of row 3 ends at 357, so the
  // two do not overlap.
  AddKey(next(41), 35, 41, 49, "Enter", 19);
  // Row 3: Caps, a..l, semicolon, quote, backslash.
  x = 7;
  btnCaps = AddKey(next(middle), 62, middle, h, "Caps", 0);
  btnCaps->SetStyle(TButtonStyle::bsCheck);
  btnCaps->OnClick = [this](TImgBtn*) { BitBtnCapsMouseUp(); };
  for (char c : std::string("asdfghjkl")) AddKey(next(small), 62, small, h, std::string(1, c), 4);
  AddKey(next(small), 62, small, h, ";", 186);
  AddKey(next(small), 62, small, h, "'", 222);
  AddKey(next(small), 62, small, h, "\\", 220);
  // Row 4: Shift, z..m, comma, full stop, slash, Esc and Close.
  x = 7;
  AddKey(next(57), 90, 57, h, "Shift", 13)->SetStyle(TButtonStyle::bsCheck);
  for (char c : std::string("zxcvbnm")) AddKey(next(small), 90, small, h, std::string(1, c), 4);
  AddKey(next(small), 90, small, h, ",", 188);
  AddKey(next(small), 90, small, h, ".", 190);
  AddKey(next(small), 90, small, h, "/", 191);
  AddKey(next(middle), 90, middle, h, "Esc", 20);
  AddKey(next(middle), 90, middle, h, "Close", 1000);
  // Row 5: the modifiers, FKey, the space bar and the drag handle.
  x = 7;
  AddKey(next(middle), 119, middle, h, "Ctrl", 17)->SetStyle(TButtonStyle::bsCheck);
  AddKey(next(30), 119, 30, h, "Win", 10)->SetStyle(TButtonStyle::bsCheck);  // shows that it is held
  AddKey(next(middle), 119, middle, h, "Alt", 15)->SetStyle(TButtonStyle::bsCheck);
  TImgBtn* fkey = AddKey(next(57), 119, 57, h, "FKey", 112);
  fkey->SetStyle(TButtonStyle::bsCheck);
  fkey->OnClick = [this](TImgBtn*) { SpeedBtn58Click(); };
  AddKey(next(98), 119, 98, h, "", 23);
  btnMove = AddKey(next(middle), 119, middle, h, "Move", -1);
  btnMove->OnClick = nullptr;
  btnMove->installEventFilter(this);
  AddKey(next(middle), 119, middle, h, "Alt", 16)->SetStyle(TButtonStyle::bsCheck);
  AddKey(next(34), 119, 34, h, "Menu", 12);
  AddKey(next(middle), 119, middle, h, "Ctrl", 18)->SetStyle(TButtonStyle::bsCheck);
}

TfrmSoftKB::~TfrmSoftKB() = default;

// Makes one key as a child of the keyboard, which therefore owns it; keys_ holds plain pointers.
// The caption kept there stays the unshifted one whatever the button shows later, and the lookups
// rely on that.
TImgBtn* TfrmSoftKB::AddKey(int Left, int Top, int Width, int Height, const std::string& Caption, int Tag) {
  auto* b = new TImgBtn(this);
  b->setObjectName(QString("btnKey_%1_%2").arg(Tag).arg(QString::fromStdString(Caption)));
  b->setFocusPolicy(Qt::NoFocus);
  b->setGeometry(Left, Top, Width, Height);
  b->setFont(font());
  b->SetPic(KeyFace(Width, Height, 0));
  b->SetPicOver(KeyFace(Width, Height, 1));
  b->SetPicDown(KeyFace(Width, Height, 2));
  b->SetCaption(QString::fromStdString(Caption));
  b->OnClick = [this](TImgBtn* key) { SpeedBtnKeyClick(key); };
  keys_.push_back({b, Tag, Caption});
  return b;
}

// Nth counts down only on a matching tag, as the && stops before the decrement otherwise. With tag
// 4, Nth 0 gives q and Nth 10 gives a, the first letter of row 3; too large an Nth gives null.
TImgBtn* TfrmSoftKB::KeyOfTag(int Tag, int Nth) const {
  for (const Key& k : keys_)
    if (k.Tag == Tag && Nth-- == 0) return k.Button;
  return nullptr;
}

// Compares the stored plain caption, so "1" finds its key while the button shows "!" or "F1". For
// a caption used twice, such as "Alt", the key made first wins.
TImgBtn* TfrmSoftKB::KeyOfCaption(const std::string& PlainCaption) const {
  for (const Key& k : keys_)
    if (k.Plain == PlainCaption) return k.Button;
  return nullptr;
}

int TfrmSoftKB::MapVirtualKey(int Vk) {
  static const char* const letters =
      "\x1e\x30\x2e\x20\x12\x21\x22\x23\x17\x24\x25\x26\x32\x31\x18\x19\x10\x13\x1f\x14"
      "\x16\x2f\x11\x2d\x15\x2c";  // A..Z
  if (Vk >= 'A' && Vk <= 'Z') return static_cast<unsigned char>(letters[Vk - 'A']);
  if (Vk >= '1' && Vk <= '9') return Vk - '1' + 2;
  // Zero stands after 9 on the keyboard, so its code follows that of 9 (0x0A) and does not fit the
  // sum above.
  if (Vk == '0') return 0x0B;
  if (Vk >= kVkF1 && Vk <= kVkF1 + 9) return 0x3B + (Vk - kVkF1);
  switch (Vk) {
    case kVkBack:
      return 0x0E;
    case kVkTab:
      return 0x0F;
    case kVkReturn:
      return 0x1C;
    case kVkShift:
      return 0x2A;
    case kVkControl:
      return 0x1D;
    case kVkMenu:
      return 0x38;
    case kVkCapital:
      return 0x3A;
    case kVkEscape:
      return 0x01;
    case kVkSpace:
      return 0x39;
    case kVkLWin:
      return 0x5B;
    case kVkApps:
      return 0x5D;
    case kVkF1 + 10:
      return 0x57;
    case kVkF1 + 11:
      return 0x58;
    case 186:
      return 0x27;
    case 187:
      return 0x0D;
    case 188:
      return 0x33;
    case 189:
      return 0x0C;
    case 190:
      return 0x34;
    case 191:
      return 0x35;
    case 192:
      return 0x29;
    case 219:
      return 0x1A;
    case 220:
      return 0x2B;
    case 221:
      return 0x1B;
    case 222:
      return 0x28;
    default:
      return 0;
  }
}

bool TfrmSoftKB::CapsLockOn() {
  return g_caps_lock;
}

// ---------------------------------------------------------------------------------------------
// Records

void TfrmSoftKB::SendInput(const std::vector<TKeyInput>& Inputs) {
  for (const TKeyInput& in : Inputs) {
    // Logged before delivery, so sent_ also shows records that Deliver drops, such as one with
    // virtual key 0.
    sent_.push_back(in);
    Deliver(in);
  }
}

void TfrmSoftKB::SendKey(int Vk) {
  const auto vk = static_cast<uint16_t>(Vk), scan = static_cast<uint16_t>(MapVirtualKey(Vk));
  SendInput({{vk, scan, 0}, {vk, scan, kKeyUp}});
}

void TfrmSoftKB::SendExtendedKey(int Vk, int Scan) {
  const auto vk = static_cast<uint16_t>(Vk), scan = static_cast<uint16_t>(Scan);
  SendInput({{vk, scan, kKeyExtended}, {vk, scan, kKeyExtended | kKeyUp}});
}

// Leaves the key down: Deliver counts a modifier as held until the matching up record, so a latch
// that calls this has to send that later.
void TfrmSoftKB::KeyDown(int Vk) {
  SendInput({{static_cast<uint16_t>(Vk), static_cast<uint16_t>(MapVirtualKey(Vk)), 0}});
}

void TfrmSoftKB::KeyUp(int Vk) {
  SendInput({{static_cast<uint16_t>(Vk), static_cast<uint16_t>(MapVirtualKey(Vk)), kKeyUp}});
}

void TfrmSoftKB::ExtendedKeyDown(int Vk, int Scan) {
  SendInput({{static_cast<uint16_t>(Vk), static_cast<uint16_t>(Scan), kKeyExtended}});
}

void TfrmSoftKB::ExtendedKeyUp(int Vk, int Scan) {
  SendInput({{static_cast<uint16_t>(Vk), static_cast<uint16_t>(Scan), kKeyExtended | kKeyUp}});
}

// One record as the field would get it from a keyboard: the modifiers that the records hold,
// the character the key gives with them.
void TfrmSoftKB::Deliver(const TKeyInput& In) {
  const bool up = (In.Flags & kKeyUp) != 0;
  const int vk = In.Vk;
  if (vk == 0) return;  // no key at all
  int key = 0;
  QString text;
  switch (vk) {
    case kVkShift:
      // The modifier flags change before mods is built below, so Shift's own press carries
      // ShiftModifier and its release does not.
      held_shift_ = !up, key = Qt::Key_Shift;
      break;
    case kVkControl:
      held_ctrl_ = !up, key = Qt::Key_Control;
      break;
    case kVkMenu:
      held_alt_ = !up, key = Qt::Key_Alt;
      break;
    case kVkLWin:
      held_meta_ = !up, key = Qt::Key_Meta;
      break;
    case kVkCapital:
      // Toggles on the down record alone; counting the up record as well would undo it within one
      // SendKey.
      if (!up) g_caps_lock = !g_caps_lock;
      key = Qt::Key_CapsLock;
      break;
    case kVkApps:
      key = Qt::Key_Menu;
      break;
    case kVkReturn:
      key = Qt::Key_Return, text = "\r";
      break;
    case kVkEscape:
      key = Qt::Key_Escape, text = QChar(27);
      break;
    case kVkBack:
      key = Qt::Key_Backspace, text = "\b";
      break;
    case kVkTab:
      // Qt moves the focus backwards on Backtab, which is its key for Tab with Shift held.
      key = held_shift_ ? Qt::Key_Backtab : Qt::Key_Tab, text = "\t";
      break;
    case kVkSpace:
      key = Qt::Key_Space, text = " ";
      break;
    default:
      if (vk >= kVkF1 && vk <= kVkF1 + 11) {
        key = Qt::Key_F1 + (vk - kVkF1);
      } else if (vk >= 'A' && vk <= 'Z') {
        key = vk;
        // Shift and Caps Lock cancel each other: with just one of them 'A' types A, with both or
        // neither it types a.
        text = QChar(held_shift_ != g_caps_lock ? vk : std::tolower(vk));
      } else if (const char c = SymbolOf(vk, held_shift_); c != 0) {
        key = std::toupper(static_cast<unsigned char>(c));
        text = QChar(c);
      }
  }
  if (key == 0) return;
  Qt::KeyboardModifiers mods;
  if (held_shift_) mods |= Qt::ShiftModifier;
  if (held_ctrl_) mods |= Qt::ControlModifier;
  if (held_alt_) mods |= Qt::AltModifier;
  if (held_meta_) mods |= Qt::MetaModifier;
  // A combination with Ctrl, Alt or Win is a command, not a character.
  if (held_ctrl_ || held_alt_ || held_meta_) text.clear();
  // Tested after the switch, so the held_ flags and Caps Lock still follow the records without a
  // target.
  if (target_ == nullptr) return;
  QWidget* field = target_->focusWidget() != nullptr ? target_->focusWidget() : target_;
  QKeyEvent e(up ? QEvent::KeyRelease : QEvent::KeyPress, key, mods, In.Scan, static_cast<quint32>(vk), 0, text);
  QCoreApplication::sendEvent(field, &e);
  // The Menu key opens the field's own menu once this click is done (inside the dialog only).
  if (vk == kVkApps && up) {
    QCoreApplication::postEvent(field, new QContextMenuEvent(QContextMenuEvent::Keyboard, field->rect().center(),
                                                             field->mapToGlobal(field->rect().center())));
  }
}

// ---------------------------------------------------------------------------------------------
// Keys

void TfrmSoftKB::ForegroundTarget() {
  if (target_ != nullptr && !target_->isActiveWindow()) target_->activateWindow();
}

void TfrmSoftKB::SetKeysDown(std::initializer_list<int> Tags, bool Down) {
  for (const Key& k : keys_)
    for (int t : Tags)
      if (k.Tag == t) k.Button->SetDown(Down);
}

// Latches or lets go one modifier. State is -1 when free, else the tag of the key that latched it.
// Any value but -1 means held, so right Ctrl (18) lets go what left Ctrl (17) latched. Captions is
// set for Shift, which changes the characters on the keys.
void TfrmSoftKB::ToggleModifier(int& State, int Tag, int Vk, std::initializer_list<int> KeyTags, bool Captions) {
  if (State == -1) {
    KeyDown(Vk);
    State = Tag;
    SetKeysDown(KeyTags, true);
    if (Captions) {
      SetLetterCase(1);
      SetKeyCaptions(TKeyCaptions::kShifted);
    }
  } else {
    KeyUp(Vk);
    SetKeysDown(KeyTags, false);
    State = -1;
    if (Captions) {
      SetLetterCase(2);
      SetKeyCaptions(TKeyCaptions::kPlain);
    }
  }
}

void TfrmSoftKB::SpeedBtnKeyClick(TImgBtn* Button) {
  int tag = -1;
  std::string caption;
  for (const Key& k : keys_)
    if (k.Button == Button) tag = k.Tag, caption = Button->Caption().toUpper().toStdString();
  if (tag < 0) return;
  ForegroundTarget();
  // A delivered key can end the dialog, for example Enter or Esc, and the dialog owns this
  // keyboard. The release steps therefore test this pointer, which turns null on destruction.
  QPointer<TfrmSoftKB> alive(this);
  auto release_all = [&] {
    if (alive) ReleaseModifiers();
    if (alive) ReleaseWinKey();
  };
  switch (tag) {
    case 4:
      // The caption was made upper case above because the codes of letters are capitals: 'p' would
      // be 112, which is F1, while 'P' is 80. Deliver decides the typed letter's case from Shift
      // and Caps Lock.
      if (!caption.empty()) SendKey(static_cast<unsigned char>(caption[0]));
      release_all();
      break;
    case 10:
      if (win_ == -1) {
        ExtendedKeyDown(kVkLWin, MapVirtualKey(kVkLWin));
        Button->SetDown(true);
        win_ = 10;
      } else {
        ExtendedKeyUp(kVkLWin, MapVirtualKey(kVkLWin));
        Button->SetDown(false);
        win_ = -1;
      }
      // Win and the other modifiers do not stay latched together: a click on Win frees Shift, Alt
      // and Ctrl, and a click on one of those frees Win.
      if (alive) ReleaseModifiers();
      break;
    case 12:
      SendExtendedKey(kVkApps, MapVirtualKey(kVkApps));
      if (alive) ReleaseModifiers();
      break;
    case 13:
      ToggleModifier(shift_, 13, kVkShift, {13}, true);
      // ToggleModifier has just rewritten the digit captions, so FKey mode ends here too;
      // otherwise the keys would show digits or symbols and send F keys.
      fkey_ = -1;
      SetKeysDown({112}, false);
      if (alive) ReleaseWinKey();
      break;
    case 15:
    case 16:
      ToggleModifier(alt_, tag, kVkMenu, {15, 16}, false);
      if (alive) ReleaseWinKey();
      break;
    case 17:
    case 18:
      ToggleModifier(ctrl_, tag, kVkControl, {17, 18}, false);
      if (alive) ReleaseWinKey();
      break;
    case 19:
    case 20:
    case 21:
    case 22:
    case 23: {
      static const int vks[] = {kVkReturn, kVkEscape, kVkBack, kVkTab, kVkSpace};
      SendKey(vks[tag - 19]);
      release_all();
      break;
    }
    case 1000:
      close();
      break;
    default:
      if ((tag >= 48 && tag <= 57) || (tag >= 186 && tag <= 192)) {
        if (fkey_ == -1) {
          SendKey(tag);
          release_all();
        } else if (tag >= 49 && tag <= 57) {
          SendKey(tag + 63);  // F1..F9
        } else if (tag == 48) {
          SendKey(121);  // F10
        } else if (tag == 189) {
          SendKey(122);  // F11
        } else if (tag == 187) {
          SendKey(123);  // F12
        } else {
          SendKey(0);
        }
      } else if (tag >= 219 && tag <= 222) {
        SendKey(tag);
        release_all();
      }
  }
}

// Switches FKey mode and the captions together, as SpeedBtnKeyClick chooses by fkey_ and the user
// by the captions. Leaving uses kDigits, which touches just the twelve keys that showed F1 to F12.
void TfrmSoftKB::SpeedBtn58Click() {
  ForegroundTarget();
  TImgBtn* fkey = KeyOfTag(112);
  if (fkey_ == -1) {
    SetKeyCaptions(TKeyCaptions::kFKeys);
    fkey->SetDown(true);
    fkey_ = 112;
  } else {
    SetKeyCaptions(TKeyCaptions::kDigits);
    fkey->SetDown(false);
    fkey_ = -1;
  }
}

void TfrmSoftKB::BitBtnCapsMouseUp() {
  ForegroundTarget();
  // Worked out before the record goes out, while CapsLockOn still gives the old state: off gives
  // 1, and SendKey then turns Caps Lock on to match.
  caps_ = CapsLockOn() ? 0 : 1;
  SendKey(kVkCapital);
  SetLetterCase(0);
}

void TfrmSoftKB::ReleaseModifiers() {
  QPointer<TfrmSoftKB> alive(this);
  // Messages run here for 50 ms and one of them can destroy the dialog, and this keyboard with it,
  // so members may be touched only after the test below.
  WaitWithMessages(50);
  if (!alive) return;
  if (shift_ != -1) {
    KeyUp(kVkShift);
    shift_ = -1;
    SetKeysDown({13}, false);
    SetLetterCase(2);
    SetKeyCaptions(TKeyCaptions::kPlain);
  }
  if (alt_ != -1) {
    KeyUp(kVkMenu);
    alt_ = -1;
    SetKeysDown({15, 16}, false);
  }
  if (ctrl_ != -1) {
    KeyUp(kVkControl);
    ctrl_ = -1;
    SetKeysDown({17, 18}, false);
  }
}

void TfrmSoftKB::ReleaseWinKey() {
  if (win_ == -1) return;
  ExtendedKeyUp(kVkLWin, MapVirtualKey(kVkLWin));
  win_ = -1;
  SetKeysDown({10}, false);
}

// Mode 0 goes by caps_ and also sets the Caps button; modes 1 and 2 serve Shift and change the
// letters alone, leaving caps_ as it is.
void TfrmSoftKB::SetLetterCase(int Mode) {
  bool upper;
  if (Mode == 0) {
    if (caps_ != 0 && caps_ != 1) return;
    upper = caps_ == 1;
    btnCaps->SetDown(upper);
  } else {
    upper = Mode == 1;
  }
  for (const Key& k : keys_)
    if (k.Tag == 4)
      k.Button->SetCaption(upper ? QString::fromStdString(k.Plain).toUpper() : QString::fromStdString(k.Plain));
}

void TfrmSoftKB::SetKeyCaptions(TKeyCaptions Set) {
  // The two tables run in parallel and i is the place in both: 2 is the key with "2" and "@".
  // Places 1 to 12 are also the F numbers, so "0" at 10 shows F10 and "=" at 12 shows F12,
  // matching what SpeedBtnKeyClick sends.
  static const char* const plain[] = {"`", "1", "2", "3", "4", "5", "6",  "7", "8", "9", "0",
                                      "-", "=", "[", "]", ";", "'", "\\", ",", ".", "/"};
  static const char* const shifted[] = {"~", "!", "@", "#", "$", "%",  "^", "&", "*", "(", ")",
                                        "_", "+", "{", "}", ":", "\"", "|", "<", ">", "?"};
  for (const Key& k : keys_) {
    int i = 0;
    while (i < 21 && k.Plain != plain[i]) ++i;
    if (i == 21 || k.Tag < 48) continue;
    switch (Set) {
      case TKeyCaptions::kPlain:
        k.Button->SetCaption(plain[i]);
        break;
      case TKeyCaptions::kShifted:
        k.Button->SetCaption(shifted[i]);
        break;
      case TKeyCaptions::kFKeys:
        if (i >= 1 && i <= 12) k.Button->SetCaption(QString("F%1").arg(i));
        break;
      case TKeyCaptions::kDigits:
        if (i >= 1 && i <= 12) k.Button->SetCaption(plain[i]);
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Window

void TfrmSoftKB::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // Caps Lock belongs to the process and can outlast a keyboard, so the flag is read anew before
  // SetLetterCase(0) draws by it.
  caps_ = CapsLockOn() ? 1 : 0;
  SetLetterCase(0);
  // Clears the latches without sending up records; closeEvent is what sends those for keys still
  // held.
  shift_ = alt_ = ctrl_ = win_ = fkey_ = -1;
}

void TfrmSoftKB::closeEvent(QCloseEvent* Event) {
  ReleaseModifiers();
  ReleaseWinKey();
  QWidget::closeEvent(Event);
}

bool TfrmSoftKB::eventFilter(QObject* Watched, QEvent* Event) {
  // The Move key is the drag handle: a press there moves the window.
  if (Watched == btnMove && Event->type() == QEvent::MouseButtonPress) {
    if (QWindow* w = windowHandle(); w != nullptr) w->startSystemMove();
    ForegroundTarget();
    // The press ends here, so the button itself does not act on it.
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

void TfrmSoftKB::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kSkyBlue);
}

}  // namespace corvel
