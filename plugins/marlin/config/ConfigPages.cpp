// The pages of the tabs, as the shell creates them, and Marlin_NetConfig.
#include "plugins/marlin/config/ConfigPages.h"

#include <QApplication>
#include <QThread>
#include <memory>

#include "compat/qt/WidgetHandle.h"
#include "plugins/marlin/MarlinCore.h"
#include "plugins/marlin/config/CameraPage.h"
#include "plugins/marlin/config/DigitalChannelPage.h"
#include "plugins/marlin/config/DiskPages.h"
#include "plugins/marlin/config/LogPage.h"
#include "plugins/marlin/config/NetPages.h"
#include "plugins/marlin/config/UserPages.h"

namespace marlin {

// Turns a tab number into its page and runs the configuration dialog for the C entry point.
// MakePage hands the shell to each page's constructor, and a number outside 0 to 14 gives the disk
// page. MarlinConfig_NetConfig checks the thread, presets the connection and blocks until the
// dialog closes.
CConfigPage* MakePage(CRemoteConfigDlg* shell, int tab) {
  switch (tab) {
    case 0:
      return new CGeneralConfigPage(shell);
    case 1:
      return new CEncodeConfigPage(shell);
    case 2:
      return new CCommConfigPage(shell);
    case 3:
      return new CRecordConfigPage(shell);
    case 4:
      return new CNetCommonPage(shell);
    case 5:
      return new CAlarmConfigPage(shell);
    case 6:
      return new CPtzConfigPage(shell);
    case 7:
      return new CCameraParamPage(shell);
    case 8:
      return new CSysSettingUserManager(shell);
    case 9:
      return new CChannelNamePage(shell);
    case 10:
      return new CVehiclePage(shell);
    case 11:
      return new CDigitalChannelPage(shell);
    case 12:
      return new CDisplayConfigPage(shell);
    case 13:
      return new CLogInfoPage(shell);
    case 14:
      return new CNetServicePage(shell);
    default:
      return new CHddManagerPage(shell);
  }
}

}  // namespace marlin

using namespace marlin;

// What Marlin_NetConfig calls once it has loaded this library.
extern "C" COMPAT_EXPORT LONG COMPAT_STDCALL MarlinConfig_NetConfig(HWND owner, const char* address, LONG port,
                                                                    const char* user, const char* password, intptr_t) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
      // Qt widgets need a QApplication, not just a QCoreApplication, and must live on its thread.
      // With no application at all the first test already decides, so the thread is not asked of a
      // null instance.
      DebugPrintf("Marlin_NetConfig: needs the GUI thread of a QApplication");
      return 0;
    }
    // Several megabytes of pages and buffers: on the heap, for the call.
    auto dialog = std::make_unique<CRemoteConfigDlg>(compat::WidgetFromHandle(owner));
    // Only the low 16 bits of the port are kept, so 65616 becomes 80; null strings become empty
    // ones.
    dialog->Preset(address ? address : "", static_cast<uint16_t>(port & 0xFFFF), user ? user : "",
                   password ? password : "");
    // exec runs its own event loop. Any way of closing other than accepting returns 0, the same as
    // a refused call.
    return dialog->exec() == QDialog::Accepted ? 1 : 0;
  });
}
