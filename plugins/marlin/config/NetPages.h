#pragma once
// Tab 4 (the wired network, with the card priority dialog) and tab 14 (the network services the
// device offers, each with its dialog).

#include <array>
#include <memory>

#include "plugins/marlin/config/NetServiceDialogs.h"
#include "plugins/marlin/config/RemoteConfigDlg.h"

class QListWidget;
class QTreeWidget;

namespace marlin {

// One network service: its code (the ability flag at byte 21 + code of block 9), the list text,
// the block its dialog edits (0: none) and the dialog's maker.
struct NetService {
  int code;
  const char* key;
  uint32_t block;
  uint32_t size;
  CNetServiceDlg* (*make)();
};

inline constexpr int kServiceCodes = 49;

class COMPAT_EXPORT CNetServicePage : public CConfigPage {
 public:
  explicit CNetServicePage(CRemoteConfigDlg* shell);
  ~CNetServicePage() override;
  void Clear() override;
  // Rebuilds the list from block 9.
  void Fill(const Block& block9);
  // A double-click on the row: reads the service's block and shows its dialog.
  void Open(int row);
  void Save();
  QListWidget* List() const;
  // The dialog of a code (nullptr: none).
  CNetServiceDlg* Dialog(int code) const;
  template <class T>
  T* DialogAs(int code) const {
    return dynamic_cast<T*>(Dialog(code));
  }
  bool Opened(int code) const { return code >= 0 && code < kServiceCodes && opened_[static_cast<size_t>(code)]; }
  static const NetService* Service(int code);
  // The text of the Wi-Fi gate: the build time of block 17 as "YYYY-MM-DD hh:mm:ss".
  static std::string BuildTimeText(const Block& block17);

 protected:
  std::vector<BlockRead> Reads() const override { return {{9, -1, 144}}; }
  void Show(std::vector<Block>& blocks) override { Fill(blocks[0]); }

 private:
  void WifiGate(CNetWifiDlg* wifi);
  std::array<std::unique_ptr<CNetServiceDlg>, kServiceCodes> dialogs_;
  std::array<bool, kServiceCodes> opened_{};
  Block block37_ = Block(132, 0);
  bool have37_ = false;
};

class COMPAT_EXPORT CNetCardPriorityDlg : public QDialog {
 public:
  // The page's copy of block 107 and the login it is saved with.
  CNetCardPriorityDlg(CRemoteConfigDlg* shell, const Block& block107, QWidget* parent);
  QTreeWidget* List() const;
  void Up();
  void Down();
  void Ok();
  const Block& Data() const { return block_; }

 private:
  void ShowRows();
  void Move(int by);
  CRemoteConfigDlg* shell_;
  Block block_;
  int selected_ = -1;
};

class COMPAT_EXPORT CNetCommonPage : public CConfigPage {
 public:
  explicit CNetCommonPage(CRemoteConfigDlg* shell);
  void Clear() override;
  void Save();
  // Button 1584: the card priority dialog over the page's copy of block 107 (the hook, when set,
  // gets the dialog before it runs; a test answers it there).
  void EditPriority();
  void SetPriorityHook(std::function<void(CNetCardPriorityDlg&)> hook) { priority_hook_ = std::move(hook); }

 protected:
  std::vector<BlockRead> Reads() const override;
  void Show(std::vector<Block>& blocks) override;

 private:
  QString DeviceLastByte() const;
  void ApplyDhcp();
  Block b20_ = Block(144, 0), b43_ = Block(8, 0), b37_ = Block(132, 0), b107_ = Block(64, 0);
  uint8_t b108_ = 0;
  std::function<void(CNetCardPriorityDlg&)> priority_hook_;
};

}  // namespace marlin
