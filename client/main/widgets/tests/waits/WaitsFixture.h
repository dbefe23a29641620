#pragma once
// The waits' tests: the main window's fixture (the simulated NVR "dvr" and its tree) with what
// they share: the simulator's session count, nodes by name, the device page's modify of the
// address, a tree of two entries, and an answer for every timed box that shows.

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <string>

#include "client/admin/widgets/unDeviceSetup.h"
#include "client/admin/widgets/unWizardDVR.h"
#include "client/core/DeviceTree.h"
#include "client/core/FileIndex.h"
#include "client/core/widgets/TimedForm.h"
#include "client/main/widgets/tests/MainWindowFixture.h"
#include "tests/support/FreePort.h"

namespace corvel::test::waits {

using namespace corvel::test::mainwindow;

inline constexpr const char* kBusy = "The device is busy, please try again later!";

inline QTreeWidgetItem* NodeNamed(QTreeWidget* tree, const QString& name) {
  const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

// One device entry of DevData.xml.
inline std::string DeviceEntry(const char* guid, const char* name, const std::string& host, int port) {
  return std::string("  <_") + guid + " Name=\"" + name + "\" DOT=\"3\" Host=\"" + host +
         "\" User=\"admin\" Pwd=\"12345\" Port=\"" + std::to_string(port) +
         "\" Vendor=\"0\" SDKVendor=\"0\" ChannelCount=\"2\">\n   <CAMERA C1=\"a\" C2=\"b\"/>\n  </_" + guid + ">\n";
}

inline void WriteTree(const std::string& devices) {
  WriteFile(HomeDir() / "DevData.xml",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n"
            " <_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\">\n" +
                devices + " </_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F>\n</Root>\n");
}

class WaitsWindow : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    corvel::WriteSettingInt("HttpPort", 0);  // a free port: others may hold 8000
  }
  int SimSessions() {
    const std::string state = sim_->Control("state dvr");
    const auto at = state.find("sessions=");
    return at == std::string::npos ? -1 : std::stoi(state.substr(at + 9));
  }
  // Every timed box (a confirmation, a prompt) is answered with OK as soon as it shows.
  void AnswerTimedBoxes() {
    auto* t = new QTimer(qApp);
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, t, [] {
      if (auto* box = dynamic_cast<corvel::TfrmTimedForm*>(QApplication::activeModalWidget())) box->done(1);
    });
    t->start();
    answering_ = t;
  }
  void TearDown() override {
    delete answering_;
    MainWindow::TearDown();
  }
  // The device page's modify of the device named: its address and port (unchanged when empty
  // or 0), through the dialog as the operator fills it.
  void ModifyAddress(TfrmDeviceSetup* page, const QString& device, const std::string& host, int port) {
    page->tvMain->setCurrentItem(NodeNamed(page->tvMain, device));
    page->RunModal = [host, port](QDialog* d) {
      auto* dialog = static_cast<TfrmDVRDevice*>(d);
      if (!host.empty()) dialog->edIP->setText(QString::fromStdString(host));
      if (port != 0) dialog->edPort->setText(QString::number(port));
      return static_cast<int>(QDialog::Accepted);
    };
    page->actPropertyExecute();
  }
  void Delete(TfrmDeviceSetup* page, const QString& node) {
    page->Confirm = [](const std::string&, int) { return true; };
    page->tvMain->setCurrentItem(NodeNamed(page->tvMain, node));
    page->actDeleteExecute();
  }
  // Every open cell's reader belongs to a device of the tree and has its camera node there.
  ::testing::AssertionResult CellsInStep() {
    for (int i = 0; i < window_->Frame()->ChannelCount(); ++i) {
      TNetDVRDataBase* r = window_->ReaderOfCell(i);
      if (r == nullptr) continue;
      if (window_->DeviceOfReader(r) == nullptr) return ::testing::AssertionFailure() << "cell " << i << ": no device";
      if (window_->CameraNodeOfReader(r) == nullptr)
        return ::testing::AssertionFailure() << "cell " << i << ": no camera node";
    }
    return ::testing::AssertionSuccess();
  }

  // N pictures in the picture index, each a small JPEG of its own colour.
  void MakePictures(int n) {
    const std::filesystem::path folder = HomeDir() / "PDB" / "192.168.1.64";
    std::filesystem::create_directories(folder);
    corvel::TImageIndex index((HomeDir() / "piData2.idx").string());
    const compat::TDateTime now = compat::Now();
    for (int i = 0; i < n; ++i) {
      QImage image(32, 18, QImage::Format_RGB32);
      image.fill(QColor::fromHsv((i * 14) % 360, 200, 220));
      const auto file = folder / ("1" + std::to_string(10 + i) + "pic.JPG");
      ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPG"));
      corvel::TFileIndexData row;
      row.DT = now - (n - i) / 1440.0;
      row.LOGHOST = "192.168.1.64";
      row.TYPE = 1;
      row.FILE = file.string();
      ASSERT_TRUE(index.InsertRow(row));
    }
  }

  QTimer* answering_ = nullptr;
};

}  // namespace corvel::test::waits
