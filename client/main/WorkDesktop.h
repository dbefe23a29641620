#pragma once
// TWorkDesktop (unit unWorkDesktop): which camera each preview cell of a user shows, the split
// layout and the group-switch state, kept in "data/Desktop.xml" of the data home and opened
// again from there. The main window saves the logged-in user's desktop at close, when the
// player page is entered and before a user switch's login dialog, and restores it at start, when
// the preview page is entered again and for whoever the switch logged in; the camera-group
// panel keeps the cells of a whole-layout switch under the pseudo user "Group".
//
// Desktop.xml: root `Root`, one element per user named "I" + user name (escaped where XML forbids
// the character, XmlName.h) with SPLITTER, FULLSCREEN and, while a group switch ran, GROUP 1,
// GId and GPreview; inside it one element per saved cell ("I1", "I2", ...) with HOST, PORT,
// CHANNEL and PREVIEW. A save rewrites the user's element and keeps every other one; a deleted
// device's cells leave every user's element at once (ForgetDevice).
//
// The cells and the device tree are the main window's (IDesktopView); the desktop itself holds no
// widget. Threads: the user-interface thread; the view opens cameras asynchronously, so nothing
// here waits for a device, and no lock is held across a load, save or apply.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvel::mainwnd {

struct TWorkData {
  std::string HOST;
  uint16_t PORT = 0;
  uint8_t CHANNEL = 0;  // camera index within the device, from 0
  uint8_t PREVIEW = 0;  // preview cell, from 0
};

// The preview cells and the device tree as the desktop sees them (user-interface thread).
class IDesktopView {
 public:
  struct TDeviceRef {
    std::string Host;
    int Port = 0;
    int Cameras = 0;       // camera children of the node
    void* Node = nullptr;  // the view's own handle of the node
  };
  virtual ~IDesktopView() = default;
  virtual int ChannelCount() const = 0;
  virtual int Splitter() const = 0;
  virtual void SetSplitter(int Count) = 0;
  // The previewing cells that have a reader, in cell order: (reader host, port, channel, cell).
  virtual std::vector<TWorkData> OpenCells() const = 0;
  // The device nodes that have children, in the tree's order.
  virtual std::vector<TDeviceRef> DeviceNodes() const = 0;
  // Opens camera Camera of the device in Cell (the right, the session and the reader are the
  // view's). False when it opened nothing.
  virtual bool OpenCamera(const TDeviceRef& Device, int Camera, int Cell) = 0;
};

class TWorkDesktop {
 public:
  // File: empty means "data/Desktop.xml" in the data home.
  explicit TWorkDesktop(IDesktopView* View, std::filesystem::path File = {});

  // Reads the user's element; applies it when Apply is set and it holds cells. Always 0.
  int Load(bool Apply, bool Limit);
  // Opens the listed cells: with Limit only those inside the saved layout.
  void Apply(bool Limit);
  // Collects the open cells and writes the user's element (other users' stay). False when the
  // file could not be written (the old one is then left as it was).
  bool Save();
  void CollectCells();
  // Takes the cells of the device at Host:Port out of every user's saved desktop (the pseudo user
  // "Group"'s too) and writes the file at once, so a deleted device leaves nothing that a later
  // restore would try to open. True when nothing was left to take out or the file was written.
  bool ForgetDevice(const std::string& Host, uint16_t Port) const;

  int Count() const { return static_cast<int>(items_.size()); }
  // False (Item untouched) for an index outside the list.
  bool GetItem(int Index, TWorkData* Item) const;
  void AddItem(const std::string& Host, uint16_t Port, uint8_t Channel, uint8_t Cell);
  void Clear() { items_.clear(); }
  const std::filesystem::path& File() const { return file_; }

  std::string UserName;
  bool GROUP = false;
  int GId = 0;
  uint8_t SPLITTER = 1;
  bool FULLSCREEN = false;
  int GPreview = -1;

 private:
  IDesktopView* view_;
  std::filesystem::path file_;
  std::vector<TWorkData> items_;
};

}  // namespace corvel::mainwnd
