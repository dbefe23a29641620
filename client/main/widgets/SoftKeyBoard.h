#pragma once
// TfrmSoftKB (unit SoftKeyBoard): the login dialog's on-screen keyboard. A small always-on-top
// window of picture keys that types into its target (the dialog) and never takes the focus: it
// does not accept focus, is shown without activating, and its keys take no focus, so the
// dialog's field keeps it while the keys are clicked.
//
// Keys go out as input records (virtual key, scan code, flags 0 down, 1 extended, 2 up), one
// batch per operation, as a keyboard driver sends them; every record is delivered at once, in
// this process, as a Qt key event to the target's focused field. Shift, Ctrl, Alt and Win latch:
// one click holds them, and the next ordinary key is sent with them and releases them. Win and
// Menu act inside the dialog only (a Meta modifier and the Menu key to the field); nothing
// reaches the desktop. "FKey" turns the digit row into F1..F12. Caps Lock is this process's own
// state, which the "Caps" key toggles.
//
// The key's tag says what it sends: 4 a letter (its caption), 10 Win, 12 Menu, 13 Shift, 15/16
// Alt, 17/18 Ctrl, 19 Enter, 20 Esc, 21 Back, 22 Tab, 23 Space, 48..57 and 186..192 digits and
// symbols (F keys in FKey mode), 219..222 brackets, backslash and quote, 112 FKey, 1000 Close.
//
// GUI thread only.

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

class TImgBtn;

struct TKeyInput {
  uint16_t Vk = 0;
  uint16_t Scan = 0;
  uint32_t Flags = 0;  // kKeyExtended | kKeyUp
  bool operator==(const TKeyInput&) const = default;
};
inline constexpr uint32_t kKeyExtended = 1;
inline constexpr uint32_t kKeyUp = 2;

enum class TKeyCaptions { kPlain, kShifted, kFKeys, kDigits };

class TfrmSoftKB : public QWidget {
 public:
  // FormCreate. The keyboard is a tool window of Target's, so Target's modality never blocks it.
  explicit TfrmSoftKB(QWidget* Target);
  ~TfrmSoftKB() override;

  QWidget* TargetWindow() const { return target_; }

  void SendKey(int Vk);
  void SendExtendedKey(int Vk, int Scan);
  void KeyDown(int Vk);
  void KeyUp(int Vk);
  void ExtendedKeyDown(int Vk, int Scan);
  void ExtendedKeyUp(int Vk, int Scan);

  void SpeedBtnKeyClick(TImgBtn* Key);
  void BitBtnCapsMouseUp();
  void SpeedBtn58Click();
  void ReleaseModifiers();
  void ReleaseWinKey();
  // 0: by the caps flag; 1 upper case; 2 lower case (letter keys).
  void SetLetterCase(int Mode);
  void SetKeyCaptions(TKeyCaptions Set);

  // The scan code of a virtual key (a PC keyboard's set 1); 0 for none.
  static int MapVirtualKey(int Vk);
  // The process's Caps Lock (what the "Caps" key toggles).
  static bool CapsLockOn();

  // Keys by tag (unique tags) or by their plain caption ("q", "1", ";").
  TImgBtn* KeyOfTag(int Tag, int Nth = 0) const;
  TImgBtn* KeyOfCaption(const std::string& PlainCaption) const;
  TImgBtn* btnMove = nullptr;
  TImgBtn* btnCaps = nullptr;

  int ShiftState() const { return shift_; }
  int CtrlState() const { return ctrl_; }
  int AltState() const { return alt_; }
  int WinState() const { return win_; }
  int FKeyMode() const { return fkey_; }
  // Every record sent since the keyboard was made, for its tests.
  const std::vector<TKeyInput>& SentInputs() const { return sent_; }
  void ClearSentInputs() { sent_.clear(); }

 protected:
  void showEvent(QShowEvent* Event) override;    // FormShow
  void closeEvent(QCloseEvent* Event) override;  // FormClose
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

 private:
  struct Key {
    TImgBtn* Button;
    int Tag;
    std::string Plain;  // the plain caption
  };
  TImgBtn* AddKey(int Left, int Top, int Width, int Height, const std::string& Caption, int Tag);
  void SendInput(const std::vector<TKeyInput>& Inputs);
  void Deliver(const TKeyInput& Input);
  void ToggleModifier(int& State, int Tag, int Vk, std::initializer_list<int> KeyTags, bool Captions);
  void SetKeysDown(std::initializer_list<int> Tags, bool Down);
  void ForegroundTarget();

  QWidget* target_;
  std::vector<Key> keys_;
  int caps_ = 0;
  int shift_ = -1, alt_ = -1, ctrl_ = -1, win_ = -1, fkey_ = -1;
  // The modifiers the delivered records hold down.
  bool held_shift_ = false, held_ctrl_ = false, held_alt_ = false, held_meta_ = false;
  std::vector<TKeyInput> sent_;
};

}  // namespace corvel
