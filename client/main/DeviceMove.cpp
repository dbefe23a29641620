/*
 * Rewrites one device address in three stores, one block each: load, change the matching entries
 * in memory, and save only if at least one changed. The blocks are independent, so a failed save
 * is added to Failed, the next block still runs, and a move can succeed for some stores only. A
 * count reaches the result only after its save succeeded.
 */
#include "client/main/DeviceMove.h"

#include "client/admin/AlarmClass.h"
#include "client/core/CameraGroup.h"
#include "client/recording/RecordPlan.h"

namespace corvel::mainwnd {

namespace {

// Compares the port as int, so an out-of-range value matches nothing instead of wrapping: 73536
// does not match a stored 8000.
template <class Key>
bool Names(const Key& k, const std::string& host, int port) {
  return k.Host == host && static_cast<int>(k.Port) == port;
}

}  // namespace

TDeviceMoveResult MoveDeviceKeys(const std::string& OldHost, int OldPort, const std::string& NewHost, int NewPort,
                                 const TDeviceMoveFiles& Files) {
  TDeviceMoveResult out;
  if (OldHost == NewHost && OldPort == NewPort) return out;
  {
    TRecordTaskMgr plans(Files.Plans);
    plans.Load();
    int moved = 0;
    for (int i = 0; i < plans.Count(); ++i) {
      TRecordTask* t = plans.GetItem(i);
      if (!Names(*t, OldHost, OldPort)) continue;
      t->Host = NewHost;
      t->Port = static_cast<uint16_t>(NewPort);
      ++moved;
    }
    std::string error;
    // Only the return value 1 counts as saved; any other value lands in Failed with the error
    // text.
    if (moved > 0 && plans.Save(&error) == 1) {
      out.Plans = moved;
    } else if (moved > 0) {
      out.Failed.push_back(plans.File().filename().string() + ": " + error);
    }
  }
  {
    TAlarmTaskMgr alarms(nullptr, Files.Alarms);
    alarms.LoadFromFile();
    int moved = 0;
    for (const auto& t : alarms.Tasks()) {
      if (!Names(*t, OldHost, OldPort)) continue;
      t->Host = NewHost;
      t->Port = static_cast<uint16_t>(NewPort);
      ++moved;
    }
    std::string error;
    if (moved > 0 && alarms.SaveToFile(&error)) {
      out.AlarmTasks = moved;
    } else if (moved > 0) {
      out.Failed.push_back(alarms.File().filename().string() + ": " + error);
    }
  }
  {
    TCameraGroupMgr groups(Files.Groups);
    // A file read only in part is not written back: the rest would be lost.
    const bool whole = groups.Load(-1);
    int moved = 0;
    for (const auto& g : groups.Groups) {
      for (const auto& item : g->Items) {
        if (item->HOST != OldHost || static_cast<int>(item->PORT) != OldPort) continue;
        item->HOST = NewHost;
        item->PORT = static_cast<uint32_t>(NewPort);
        ++moved;
      }
    }
    std::string error;
    // When the load was not whole, Save is not called and error stays empty, which is why the
    // message below uses its own text.
    if (moved > 0 && whole && groups.Save(&error)) {
      out.GroupCameras = moved;
    } else if (moved > 0) {
      out.Failed.push_back(groups.File().filename().string() + ": " + (whole ? error : "the file is damaged"));
    }
  }
  return out;
}

}  // namespace corvel::mainwnd
