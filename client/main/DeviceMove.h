#pragma once
// A device entry's move to a new address or port, carried into what is stored by address: the
// record plans (one task per camera, HOST and PORT), the alarm tasks (HOST, PORT) and the camera
// groups (each camera's HOST and PORT). Those files name a device by its address, not by its entry,
// and keep that form: a move rewrites the old address to the new one in each, every file replaced
// only once its new form is complete.
//
// Threads: the UI thread (file work only, no device).

#include <filesystem>
#include <string>
#include <vector>

namespace corvel::mainwnd {

struct TDeviceMoveFiles {
  // Empty: the default file in the data home.
  std::filesystem::path Plans, Alarms, Groups;
};

struct TDeviceMoveResult {
  int Plans = 0;         // plan tasks moved
  int AlarmTasks = 0;    // alarm tasks moved
  int GroupCameras = 0;  // cameras of groups moved
  // The files that name the old address but could not be rewritten (each with its reason): what
  // they hold for the device stopped, and the operator is told.
  std::vector<std::string> Failed;
  bool Moved() const { return Plans + AlarmTasks + GroupCameras > 0; }
};

// Rewrites OldHost:OldPort to NewHost:NewPort in the three files. A file that names neither, or
// that could not be read whole (a damaged file, kept aside by its reader), is left as it is.
TDeviceMoveResult MoveDeviceKeys(const std::string& OldHost, int OldPort, const std::string& NewHost, int NewPort,
                                 const TDeviceMoveFiles& Files = {});

}  // namespace corvel::mainwnd
