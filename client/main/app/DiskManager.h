#pragma once
// The main window's side of the disk manager Storvan: the COM object made with "register and try
// once more", started, with its disk-full and disk-changed events bound. The events arrive on the
// disk manager's polling thread (or on the caller's thread during SetUserDisk); the handlers given
// must be safe there.

#include <functional>
#include <memory>
#include <string>

#include "compat/com.h"

struct ICoDiskManager;
struct IConnectionPoint;

namespace corvel {

class DiskManagerClient {
 public:
  using DiskEvent = std::function<void(int Drive)>;

  // At most two attempts: create the object, start it and bind the events; when any of it fails,
  // register the library at LibraryPath (its DllRegisterServer) and, when that succeeds, try once
  // more. Null when it did not come up; *Attempts says how many creations were tried.
  static std::unique_ptr<DiskManagerClient> Create(const std::string& LibraryPath, DiskEvent OnDiskFull,
                                                   DiskEvent OnDiskChanged, int* Attempts);
  ~DiskManagerClient();  // unbinds the events; Clean must have run or runs here
  DiskManagerClient(const DiskManagerClient&) = delete;
  DiskManagerClient& operator=(const DiskManagerClient&) = delete;

  // Enabled drives (GetUsedCount); 0 on failure.
  int UsedCount();
  // The number of the drive recordings and snapshots go to now (3 = C); 0 when there is none.
  int CurrentDisk();
  // SetUserDisk with the drive mask as VT_UI4 and size 0.
  void SetUserDisk(uint32_t Mask);
  // Stops the polling (waits for its thread).
  void Clean();
  // The COM object itself, for the pages that read its disk table and figures; not owned.
  ICoDiskManager* Object() const { return manager_.get(); }

 private:
  class Sink;
  DiskManagerClient() = default;
  bool Start(DiskEvent OnDiskFull, DiskEvent OnDiskChanged);

  compat::ComPtr<ICoDiskManager> manager_;
  compat::ComPtr<IConnectionPoint> point_;
  std::unique_ptr<Sink> sink_;
  DWORD cookie_ = 0;
  bool cleaned_ = false;
};

}  // namespace corvel
