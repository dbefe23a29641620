#pragma once
// The main window's side of the disk manager Storvan: the COM object made with "register and try
// once more" (and, where the class cannot be registered or made through the registry, from the
// library's own class factory), started, with its disk-full and disk-changed events bound. The events arrive on the
// disk manager's polling thread (or on the caller's thread during SetUserDisk); the handlers given
// must be safe there.

#include <functional>
#include <memory>
#include <string>

#include "compat/com.h"
#include "compat/library.h"

struct ICoDiskManager;
struct IConnectionPoint;

namespace corvel {

class DiskManagerClient {
 public:
  using DiskEvent = std::function<void(int Drive)>;

  // At most two attempts through the registry: create the object, start it and bind the events;
  // when any of it fails, register the library at LibraryPath (its DllRegisterServer) and, when
  // that succeeds, try once more. When neither came up (the registry cannot be written, or names
  // another library that is gone), the object is made from LibraryPath's own class factory, so
  // that a program whose disk manager lies beside it records on a machine it was never installed
  // on. Null when none of it came up; *Attempts says how many creations through the registry were
  // tried.
  static std::unique_ptr<DiskManagerClient> Create(const std::string& LibraryPath, DiskEvent OnDiskFull,
                                                   DiskEvent OnDiskChanged, int* Attempts);
  ~DiskManagerClient();  // unbinds the events; Clean must have run or runs here
  DiskManagerClient(const DiskManagerClient&) = delete;
  DiskManagerClient& operator=(const DiskManagerClient&) = delete;

  // Enabled drives (GetUsedCount); 0 on failure.
  int UsedCount();
  // The number of the drive recordings and snapshots go to now (3 = C); 0 when there is none.
  int CurrentDisk();
  // The last totals pass's figures and the current disk's (MB); 0 where the manager answers none.
  struct Sizes {
    uint32_t AllTotal = 0, AllUse = 0, CurrentTotal = 0, CurrentUse = 0;
  };
  Sizes ReadSizes();
  // SetUserDisk with the drive mask as VT_UI4 and size 0.
  void SetUserDisk(uint32_t Mask);
  // Stops the polling (waits for its thread).
  void Clean();
  // The COM object itself, for the pages that read its disk table and figures; not owned.
  ICoDiskManager* Object() const { return manager_.get(); }
  // True when the object came from the library's own class factory, not through the registry.
  bool Direct() const { return library_ != nullptr; }

 private:
  class Sink;
  DiskManagerClient() = default;
  // Makes the object through the registry, or from Library's class factory when it is given.
  bool Start(const DiskEvent& OnDiskFull, const DiskEvent& OnDiskChanged, const std::string* Library);

  // Declared first: the object's code stays loaded until the object and its sink are gone.
  std::unique_ptr<compat::Library> library_;
  compat::ComPtr<ICoDiskManager> manager_;
  compat::ComPtr<IConnectionPoint> point_;
  std::unique_ptr<Sink> sink_;
  DWORD cookie_ = 0;
  bool cleaned_ = false;
};

}  // namespace corvel
