#pragma once
// The LAN discovery page ("On line search"): finds devices on the local network through the
// search operations of the device sessions (one session per make, Hik, DH and XM, or ONVIF
// alone), lists them, changes their network settings (one device or many), restores a device to
// its factory defaults, adds found or hand-entered devices to a layer of the device tree and
// removes devices from it. The main window creates the page once, fills tvLayer before each show
// (FillTreeWithCameras) and sets the fields below.
//
// The search and every device call run on a worker thread (ExecInThread) while the page keeps
// painting; the buttons are off and the wait overlay shows meanwhile. The rows of the list use
// the search sessions, which live until the next search replaces them or the page closes.
// GUI thread only.

#include <QDialog>
#include <QUrl>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class TNetDVRBase;
struct TSearchResult;
namespace corvel {
class TDeviceManager;
class TImgBtn;
class TKvLabel;
class TLayer;
class TNetDVR;
}  // namespace corvel

class TfrmDEVDiscovery : public QWidget {
 public:
  explicit TfrmDEVDiscovery(QWidget* Parent = nullptr);
  ~TfrmDEVDiscovery() override;

  static constexpr int kMakeSlots = 38;  // make codes 0..37
  static constexpr int kSearchTimeoutMs = 3000;
  static constexpr int kSearchBufferBytes = 200000;
  // Columns of lvDVRInfo: the number, then sub-items 0..5.
  enum Column { colNumber, colIP, colMac, colMask, colGateway, colPort, colMemo };

  // Set by the main window (tests set them directly).
  corvel::TDeviceManager* DeviceManager = nullptr;  // not owned
  QTreeWidget* MainTree = nullptr;                  // the main window's device tree; not owned
  std::string UserName;                             // the logged-in user, for the log
  std::function<void(QObject* Sender, corvel::TNetDVR* Device, int Kind)> OnDeviceChange;
  std::function<void(QObject* Sender, bool& Close)> OnChangedClose;
  std::function<void(QObject* Sender)> OnClosed;
  std::function<void(QObject* Sender)> OnSearchStateChange;
  // The session of a make for its search, or null when the make has no session class here or
  // its plug-in does not start (0 Hik, 1 DH, 6 ONVIF, 18 XM).
  std::function<std::unique_ptr<TNetDVRBase>(int Make)> MakeSession;
  // Runs a dialog modally (exec by default); tests answer it.
  std::function<int(QDialog*)> RunModal;
  // Opens a web page (QDesktopServices by default).
  std::function<bool(const QUrl&)> OpenUrl;
  std::string LastNotice;  // the last balloon or message text shown

  void FormShow();
  void btnSearchClick();
  void RunSearch();
  void lvDVRInfoClick();
  void lvDVRInfoDblClick();
  void jlCopySelectAllClick(int Tag);
  void btnSetDeviceClick();
  void btnBatchClick();
  void btnDefaultClick();
  void btnAddToLayerClick();
  void btnAddClick();
  void btnDeleteClick();
  void tvLayerClick();
  void btnModifyNameClick();
  void btnCloseClick();
  // Adds a found device to the layer (nothing when it is in the tree already), logging in with
  // the make's factory login for its channels.
  void AddFoundDevice(const std::string& Address, int Port, int Make, corvel::TLayer* Layer);
  void EnableButtons(bool Flag);
  void ClearFields();
  void FreeSessions();

  // The factory-default login of a make: user "admin" and the deployment's password setting.
  static std::string FactoryUser(int Make);
  static std::string FactoryPassword(int Make);
  // The text of a record's field, never past its width (a field may lack its terminator).
  static std::string FieldText(const char* Field, size_t Width);
  // The order of lvDVRInfoCompare: the addresses as inet_addr stores them, read as numbers.
  static bool AddressBefore(const std::string& A, const std::string& B);

  bool Searching() const { return searching_; }
  bool DevicesChanged = false;
  TNetDVRBase* Session(int Make) const;
  // The make (session slot) and record index of a row.
  static int RowMake(const QTreeWidgetItem* Row);
  static int RowRecord(const QTreeWidgetItem* Row);

  QLabel* lbTip = nullptr;
  QTreeWidget* lvDVRInfo = nullptr;
  QLineEdit* edIP = nullptr;
  QLineEdit* edMask = nullptr;
  QLineEdit* edGateway = nullptr;
  QLineEdit* edPort = nullptr;
  QLineEdit* edLogoUser = nullptr;
  QLineEdit* edLogoPSW = nullptr;
  QCheckBox* chkFilterIP = nullptr;
  QCheckBox* chkSearchAdd = nullptr;
  QCheckBox* chkOnvif = nullptr;
  QLabel* lbl1 = nullptr;
  QLabel* lbl2 = nullptr;
  QLabel* lbOnvif = nullptr;
  QTreeWidget* tvLayer = nullptr;
  QLineEdit* edDevName = nullptr;
  corvel::TImgBtn* btnModifyName = nullptr;
  corvel::TImgBtn* btnSearch = nullptr;
  corvel::TImgBtn* btnSetDevice = nullptr;
  corvel::TImgBtn* btnBatch = nullptr;
  corvel::TImgBtn* btnDefault = nullptr;
  corvel::TImgBtn* btnAddToLayer = nullptr;
  corvel::TImgBtn* btnDelete = nullptr;
  corvel::TImgBtn* btnAdd = nullptr;
  corvel::TImgBtn* btnClose = nullptr;
  corvel::TImgBtn* btnSelect = nullptr;  // hidden
  corvel::TKvLabel* jlSelectAll = nullptr;
  corvel::TKvLabel* jlSelectNone = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Log(const std::string& Text);
  void Notice(const std::string& Text, QWidget* At, bool Balloon);
  bool SaveDevices();
  // The four field checks of Modify and Bulk Change: the first bad field takes the focus.
  bool CheckFields();
  void FillRecord(TSearchResult& Record, const std::string& Address) const;
  void SetRowAddress(QTreeWidgetItem* Row, const std::string& Address) const;
  corvel::TLayer* SelectedLayer() const;
  QTreeWidgetItem* MainNodeOf(const std::string& GUID) const;
  void AddDeviceNodes(corvel::TNetDVR* Device, QTreeWidgetItem* LayerNode);
  void SortRows();

  std::array<std::unique_ptr<TNetDVRBase>, kMakeSlots> sessions_;
  bool searching_ = false;
  bool join_ = false;
  corvel::TLayer* join_layer_ = nullptr;
  QTreeWidgetItem* join_node_ = nullptr;
  QTreeWidgetItem* layer_node_ = nullptr;  // where found devices go
};
