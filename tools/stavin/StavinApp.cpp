/*
 * Runs the program from command line to hosted control, one stage after the other. The arguments
 * give the address, the device's page gives CLSID and version, and the registry gives the local
 * version. DecideVersion weighs the two versions, and its answer leads to an installation, to the
 * local control or to a message. Each failure returns through Fail, so the dialog is reached only
 * with a control whose version passed the last test.
 */
#include "tools/stavin/StavinApp.h"

#include <cstdint>
#include <string>

#include "compat/com.h"
#include "tools/stavin/ControlInfo.h"
#include "tools/stavin/Installer.h"
#include "tools/stavin/MessageBox.h"
#include "tools/stavin/StavinDlg.h"

namespace stavin {

namespace {

constexpr const char* kUsage = "Param error\n[[IP][username][password][command port]\n[IP][username][command port]]";

int Fail(const std::string& text) {
  StavinMessageBox("error", text);
  return 1;
}

// The fourth number of the registered control's file version.
struct Local {
  LocalControl state = LocalControl::kNotRegistered;
  uint32_t version = 0;
};

// The state is raised step by step, so each early return reports how far the lookup came, with
// version 0. A file version of "1.0.0.1010" gives kVersionRead and 1010.
Local ReadLocal(const GUID& clsid) {
  Local local;
  std::string path;
  if (FindRegisteredControl(clsid, &path) != 0) return local;
  local.state = LocalControl::kVersionUnreadable;
  std::string text;
  uint32_t numbers[4] = {};
  if (GetFileVersionText(path, &text) != 0 ||
      std::sscanf(text.c_str(), "%u.%u.%u.%u", &numbers[0], &numbers[1], &numbers[2], &numbers[3]) != 4)
    return local;
  local.state = LocalControl::kVersionRead;
  local.version = numbers[3];
  return local;
}

}  // namespace

int CStavinApp::InitInstance(int argc, const char* const* argv) {
  CoInitialize(nullptr);
  StavinArgs args;
  std::string why;
  switch (ParseArgs(argc, argv, &args, &why)) {
    case ArgsResult::kOk:
      break;
    case ArgsResult::kWrongCount:
      return Fail(kUsage);
    case ArgsResult::kTooLong:
      return Fail(why);
  }
  GUID clsid{};
  std::string version_text;
  switch (FetchControlInfo(args.address, &clsid, &version_text)) {
    case 0:
      break;
    case -1:
      return Fail(kUsage);
    case -2:
      return Fail("Not found webpage in the device,Maybe the network is unreachable");
    default:
      return Fail("Error");
  }
  uint32_t device_numbers[4] = {};
  ParseVersionNumbers(version_text, device_numbers);
  const uint32_t d = device_numbers[3];
  const Local local = ReadLocal(clsid);
  const VersionDecision decision = DecideVersion(local.state, d, local.version);
  // The version of the control the dialog will host: the registered one, or the one just
  // installed (whose version passed the rule as the device's).
  uint32_t hosted = local.version;
  switch (decision.action) {
    case VersionAction::kEndLowVersion:
      return Fail(kLowVersionMessage);
    case VersionAction::kInstall: {
      if (InstallControl(args.address, clsid) != 0) return Fail(decision.install_failure);
      // Read again, because the library now registered carries its own version. The device's
      // number stands in when that one cannot be read.
      const Local installed = ReadLocal(clsid);
      hosted = installed.state == LocalControl::kVersionRead ? installed.version : d;
      break;
    }
    case VersionAction::kUseLocal:
      break;
  }
  // Also stops a local control that the decision let through: device 1030 and local 1030 give
  // kUseLocal, yet 1030 is not acceptable.
  if (!IsAcceptableVersion(hosted)) return Fail(kLowVersionMessage);
  CStavinDlg dialog;
  // CLSID and login values must be set before RunModal, which creates the control and logs in
  // before its loop starts.
  dialog.control().SetClsid(clsid);
  dialog.SetLoginParams(args.address, args.user, args.password, args.port);
  dialog.RunModal();
  return 0;
}

}  // namespace stavin
