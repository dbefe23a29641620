// DevData.xml and its export DevInfo.xml: the file's cases from hand-written files, round trips
// with Chinese names checked byte for byte and by an independent reader, decimal marks under a
// ',' locale, protected passwords, damaged files, failed writes and saves killed at any moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/tests/CoreTestFiles.h"
#include "client/core/tests/XmlReference.h"
#include "compat/codepage.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace corvel {
namespace {

using test::FileBytes;
using test::HomeDir;
using test::WriteGb;

std::filesystem::path DevData() {
  return HomeDir() / "DevData.xml";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A file holding one master layer with the given device elements.
std::string FileWithDevices(const std::string& devices) {
  return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<!--Can not modify the content!-->\n"
         "<Root Name=\"x\" DefName=\"1\" Ver=\"1\">\n"
         "<_0123456789ABCDEF0123456789ABCDEF Name=\"c\" DefName=\"1\" DeviceCount=\"1\" Master=\"1\" PGUID=\"\" "
         "DOT=\"1\" DT=\"46000.5\">\n" +
         devices + "</_0123456789ABCDEF0123456789ABCDEF>\n</Root>\n";
}

// Part-by-part cases of hand-written device elements: how each reads.
TEST(DeviceFile, ReadsHandWrittenDevices) {
  struct Case {
    const char* what;
    const char* element;
    std::function<void(const TNetDVR&)> check;
  };
  const Case cases[] = {
      {"names compare without regard to case",
       "<_11111111111111111111111111111111 NAME=\"Gate\" host=\"10.1.1.1\" PORT=\"8001\" channelcount=\"1\">"
       "<camera c1=\"Front\"/></_11111111111111111111111111111111>",
       [](const TNetDVR& d) {
         EXPECT_EQ(d.DVRName, "Gate");
         EXPECT_EQ(d.Host, "10.1.1.1");
         EXPECT_EQ(d.Port, 8001);
         EXPECT_EQ(d.CameraNames, std::vector<std::string>{"Front"});
         EXPECT_EQ(d.GUID, "11111111111111111111111111111111");
       }},
      {"defaults of a bare element", "<_22222222222222222222222222222222/>",
       [](const TNetDVR& d) {
         EXPECT_EQ(d.DVRName, "未知");
         EXPECT_EQ(d.Port, 8000);
         EXPECT_EQ(d.LEVEL, 10);
         EXPECT_EQ(d.WebPort, 80);
         EXPECT_EQ(d.DOT, DOT_DEVICE);
         EXPECT_EQ(d.ChannelCount, 0);
         EXPECT_FALSE(d.UseAlias);
       }},
      {"no SDKVendor gives Vendor", "<_33333333333333333333333333333333 Vendor=\"18\"/>",
       [](const TNetDVR& d) {
         EXPECT_EQ(d.Vendor, 18);
         EXPECT_EQ(d.SDKVendor, 18);
       }},
      {"SDKVendor -1 gives Vendor", "<_33333333333333333333333333333333 Vendor=\"6\" SDKVendor=\"-1\"/>",
       [](const TNetDVR& d) { EXPECT_EQ(d.SDKVendor, 6); }},
      {"SDKVendor 18 with Vendor 0 keeps both", "<_33333333333333333333333333333333 Vendor=\"0\" SDKVendor=\"18\"/>",
       [](const TNetDVR& d) {
         EXPECT_EQ(d.Vendor, 0);
         EXPECT_EQ(d.SDKVendor, 18);
       }},
      {"four cameras, two names",
       "<_44444444444444444444444444444444 ChannelCount=\"4\"><CAMERA C1=\"A\" C2=\"B\"/><CAMAME C1=\"a\"/>"
       "</_44444444444444444444444444444444>",
       [](const TNetDVR& d) {
         EXPECT_EQ(d.CameraNames, (std::vector<std::string>{"A", "B", "", ""}));
         EXPECT_EQ(d.CameraAliases, (std::vector<std::string>{"a", "", "", ""}));
         EXPECT_EQ(GetCameraName(&d, 2), "Camera 03");
         EXPECT_EQ(GetCameraName(&d, 3), "Camera 04");
       }},
      {"entries beyond ChannelCount and odd names are not cameras",
       "<_55555555555555555555555555555555 ChannelCount=\"2\" UseAlias=\"1\"><CAMERA C01=\"x\" C3=\"y\" C2=\"B\" "
       "c2=\"second\" D1=\"z\"/></_55555555555555555555555555555555>",
       [](const TNetDVR& d) {
         EXPECT_EQ(d.CameraNames, (std::vector<std::string>{"", "B"}));
         EXPECT_TRUE(d.UseAlias);
       }},
      {"the legacy DeviceType is ignored", "<_66666666666666666666666666666666 DeviceType=\"3\" DVRType=\"1\"/>",
       [](const TNetDVR& d) { EXPECT_EQ(d.DVRType, 1); }},
      {"values the fields cannot hold read as defaults",
       "<_77777777777777777777777777777777 ChannelCount=\"99999999\" Port=\"70000\" Vendor=\"300\" UseAlias=\"2\"/>",
       [](const TNetDVR& d) {
         EXPECT_EQ(d.ChannelCount, 0);
         EXPECT_TRUE(d.CameraNames.empty());
         EXPECT_EQ(d.Port, 8000);
         EXPECT_EQ(d.Vendor, 0);
         EXPECT_FALSE(d.UseAlias);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteGb(DevData(), FileWithDevices(c.element));
    TDeviceManager m(DevData());
    ASSERT_TRUE(m.DeviceFile().Load());
    ASSERT_EQ(m.GetLayerCount(), 1);
    ASSERT_EQ(m.GetLayer(0)->DeviceCount(), 1);
    c.check(*m.GetLayer(0)->GetDevice(0));
  }
}

// A tree with Chinese names, two layers (one below the other) and cameras on every device.
void FillChineseTree(TDeviceManager& m) {
  TLayer* master = m.AddLayer(true);
  master->Name = m.DefaultMasterName;
  TLayer* hall = m.AddLayer(false);
  hall->Name = "一楼大厅";
  hall->PGUID = master->GUID;
  int base = 1;
  for (TLayer* layer : {master, hall}) {
    for (int i = 0; i < 3; ++i) {
      TNetDVR* d = layer->AddDevice();
      d->DVRName = "录像机" + std::to_string(base);
      d->Host = "192.168.1." + std::to_string(base);
      d->Port = static_cast<uint16_t>(8000 + i);
      d->User = "admin";
      d->Pwd = "Pw-" + std::to_string(base) + "-秘密";
      d->CameraBase = static_cast<uint16_t>(base);
      d->ChannelCount = 2;
      d->CameraNames = {"大门", "车库"};
      d->CameraAliases = {"东门", ""};
      d->Vendor = 18;
      d->SDKVendor = 6;
      d->DVRType = 1;
      d->AlarmIn = 4;
      d->AlarmOut = 2;
      d->IPType = 1;
      d->WebPort = 8080;
      d->UseAlias = i == 1;
      base += 2;
    }
  }
}

void ExpectSameTree(TDeviceManager& a, TDeviceManager& b) {
  ASSERT_EQ(a.GetLayerCount(), b.GetLayerCount());
  EXPECT_EQ(a.RootName, b.RootName);
  for (int l = 0; l < a.GetLayerCount(); ++l) {
    const TLayer* x = a.GetLayer(l);
    const TLayer* y = b.GetLayer(l);
    EXPECT_EQ(x->Name, y->Name);
    EXPECT_EQ(x->GUID, y->GUID);
    EXPECT_EQ(x->PGUID, y->PGUID);
    EXPECT_EQ(x->Master, y->Master);
    EXPECT_NEAR(x->DT, y->DT, 0.1);  // six digits keep a tenth of a day
    ASSERT_EQ(x->DeviceCount(), y->DeviceCount());
    for (int i = 0; i < x->DeviceCount(); ++i) {
      const TNetDVR* p = x->GetDevice(i);
      const TNetDVR* q = y->GetDevice(i);
      EXPECT_EQ(p->GUID, q->GUID);
      EXPECT_EQ(p->DVRName, q->DVRName);
      EXPECT_EQ(p->Host, q->Host);
      EXPECT_EQ(p->Port, q->Port);
      EXPECT_EQ(p->User, q->User);
      EXPECT_EQ(p->Pwd, q->Pwd);
      EXPECT_EQ(p->CameraBase, q->CameraBase);
      EXPECT_EQ(p->ChannelCount, q->ChannelCount);
      EXPECT_EQ(p->CameraNames, q->CameraNames);
      EXPECT_EQ(GetCameraAlias(p, 1), GetCameraAlias(q, 1));
      EXPECT_EQ(p->Vendor, q->Vendor);
      EXPECT_EQ(p->SDKVendor, q->SDKVendor);
      EXPECT_EQ(p->DVRType, q->DVRType);
      EXPECT_EQ(p->AlarmIn, q->AlarmIn);
      EXPECT_EQ(p->AlarmOut, q->AlarmOut);
      EXPECT_EQ(p->IPType, q->IPType);
      EXPECT_EQ(p->WebPort, q->WebPort);
      EXPECT_EQ(p->UseAlias, q->UseAlias);
    }
  }
}

TEST(DeviceFile, RoundTripInGb2312ReadByAnIndependentReader) {
  TDeviceManager m(DevData());
  FillChineseTree(m);
  std::string error;
  ASSERT_TRUE(m.DeviceFile().Save(&error)) << error;
  const std::string bytes = FileBytes(DevData());
  // Names as GB2312 bytes, byte for byte; the layout's names and order as written.
  for (const char* text : {"一楼大厅", "录像机1", "大门", "东门"}) {
    EXPECT_NE(bytes.find(compat::Utf8ToGb2312(text)), std::string::npos) << text;
  }
  EXPECT_EQ(bytes.find("\xE5\xA4\xA7"), std::string::npos);  // no UTF-8 of 大
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"gb2312\"?>", 0), 0u);
  EXPECT_NE(bytes.find("<!--Can not modify the content!-->"), std::string::npos);
  EXPECT_NE(bytes.find("<Root Name=\"Network video surveillance system\" DefName=\"1\" Ver=\"1\">"), std::string::npos);
  EXPECT_NE(
      bytes.find(" Name=\"Center layer\" DefName=\"1\" DeviceCount=\"3\" Master=\"1\" PGUID=\"\" DOT=\"1\" DT=\""),
      std::string::npos);
  EXPECT_EQ(Count(bytes, "DeviceCount=\"3\""), 2u);
  EXPECT_NE(bytes.find(" DOT=\"3\" DT=\"0\" Host=\"192.168.1.1\" User=\"admin\" Pwd=\""), std::string::npos);
  EXPECT_NE(
      bytes.find(" Port=\"8000\" CameraBase=\"1\" Vendor=\"18\" DVRType=\"1\" LEVEL=\"10\" AlarmIn=\"4\" "
                 "AlarmOut=\"2\" ChannelCount=\"2\" UseAlias=\"0\" WebPort=\"8080\" IPType=\"1\" SDKVendor=\"6\">"),
      std::string::npos);
  // The export: every device of both layers, numbered from 1, with the display names.
  const std::filesystem::path exported = HomeDir() / "data" / "DevInfo.xml";
  ASSERT_EQ(m.DeviceFile().ExportFileName(), exported);
  const std::string legacy = FileBytes(exported);
  for (int n = 1; n <= 6; ++n) EXPECT_NE(legacy.find("<DEV" + std::to_string(n) + " "), std::string::npos) << n;
  EXPECT_EQ(legacy.find("<DEV7"), std::string::npos);
  EXPECT_NE(legacy.find("<DEV2 NAME=\"" + compat::Utf8ToGb2312("录像机3") +
                        "\" ADDR=\"192.168.1.3\" PORT=\"8001\" CHANNELCOUNT=\"2\" IsDyAddr=\"1\" IP=\"0\" VIP=\"0\">"),
            std::string::npos);
  EXPECT_NE(legacy.find("<I1 Value=\"" + compat::Utf8ToGb2312("东门") + "\""), std::string::npos);  // DEV2 uses aliases
  EXPECT_NE(legacy.find("<I2 Value=\"Camera 02\""), std::string::npos);

  test::ExpectPythonReadsTheSame(DevData());
  test::ExpectPythonReadsTheSame(exported);

  TDeviceManager again(DevData());
  ASSERT_TRUE(again.DeviceFile().Load());
  ExpectSameTree(m, again);
  EXPECT_EQ(again.MasterLayer(), again.GetLayer(0));
}

TEST(DeviceFile, DefaultNamesFollowTheTranslation) {
  {
    TDeviceManager m(DevData());
    EXPECT_TRUE(m.DeviceFile().Load());  // no file: one master layer
    ASSERT_EQ(m.GetLayerCount(), 1);
    EXPECT_TRUE(m.GetLayer(0)->Master);
    EXPECT_EQ(m.GetLayer(0)->Name, "Center layer");
    EXPECT_EQ(m.RootName, "Network video surveillance system");
    EXPECT_FALSE(std::filesystem::exists(DevData()));  // a load creates nothing
    m.RootName = "总部";
    m.GetLayer(0)->Name = "中心";
    ASSERT_TRUE(m.DeviceFile().Save());
  }
  const std::string bytes = FileBytes(DevData());
  EXPECT_NE(bytes.find("DefName=\"0\" Ver=\"1\""), std::string::npos);
  EXPECT_NE(bytes.find("DefName=\"0\" DeviceCount=\"0\" Master=\"1\""), std::string::npos);
  TDeviceManager m(DevData());
  ASSERT_TRUE(m.DeviceFile().Load());
  EXPECT_EQ(m.RootName, "总部");
  EXPECT_EQ(m.GetLayer(0)->Name, "中心");
  // A file with layers but none marked master gains one; a second master reads as ordinary.
  WriteGb(DevData(),
          "<Root><_A Name=\"a\" Master=\"0\"/><_B Name=\"b\" Master=\"1\" DefName=\"0\"/>"
          "<_C Name=\"c\" Master=\"1\" DefName=\"0\"/></Root>");
  ASSERT_TRUE(m.DeviceFile().Load());
  ASSERT_EQ(m.GetLayerCount(), 3);
  EXPECT_EQ(m.MasterLayer(), m.GetLayer(1));
  EXPECT_FALSE(m.GetLayer(2)->Master);
  WriteGb(DevData(), "<Root><_A Name=\"a\"/></Root>");
  ASSERT_TRUE(m.DeviceFile().Load());
  ASSERT_EQ(m.GetLayerCount(), 2);
  EXPECT_EQ(m.MasterLayer()->Name, "Center layer");
}

// The test makes a locale whose decimal mark is ',' (localedef), as a German system has.
TEST(DeviceFile, DecimalMarkIsAPointInEveryLocale) {
  const std::filesystem::path locales = HomeDir() / "locales";
  std::filesystem::create_directories(locales);
  const std::string make = "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' 2>/dev/null";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 (package locales)";
  setenv("LOCPATH", locales.c_str(), 1);
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  TDeviceManager m(DevData());
  m.AddLayer(true)->DT = 46374.66;
  const bool saved = m.DeviceFile().Save();
  std::setlocale(LC_ALL, before.c_str());
  unsetenv("LOCPATH");
  ASSERT_TRUE(saved);
  EXPECT_NE(FileBytes(DevData()).find(" DT=\"46374.7\""), std::string::npos);  // 6 significant digits
  // A hand-written ',' reads the same day.
  for (const char* dt : {"46374,65", "46374.65"}) {
    WriteGb(DevData(), std::string("<Root><_A Master=\"1\" DT=\"") + dt + "\"/></Root>");
    ASSERT_TRUE(m.DeviceFile().Load());
    EXPECT_DOUBLE_EQ(m.GetLayer(0)->DT, 46374.65) << dt;
  }
}

TEST(DeviceFile, PasswordsAreNeverInClear) {
  TDeviceManager m(DevData());
  FillChineseTree(m);
  ASSERT_TRUE(m.DeviceFile().Save());
  // No file written anywhere in the data home holds a password in clear, in either encoding.
  auto expect_no_clear = [](const std::string& password) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(HomeDir())) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = FileBytes(entry.path());
      EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
      EXPECT_EQ(bytes.find(compat::Utf8ToGb2312(password)), std::string::npos) << entry.path();
    }
  };
  for (int base = 1; base <= 11; base += 2) expect_no_clear("Pw-" + std::to_string(base));
  // A clear Pwd of an older file reads as it stands and is protected at the next save.
  WriteGb(DevData(), FileWithDevices("<_88888888888888888888888888888888 Host=\"h\" Pwd=\"OldClear-12345\"/>"));
  ASSERT_TRUE(m.DeviceFile().Load());
  EXPECT_EQ(m.GetLayer(0)->GetDevice(0)->Pwd, "OldClear-12345");
  ASSERT_TRUE(m.DeviceFile().Save());
  expect_no_clear("OldClear-12345");
  ASSERT_TRUE(m.DeviceFile().Load());
  EXPECT_EQ(m.GetLayer(0)->GetDevice(0)->Pwd, "OldClear-12345");
}

// A file cut in the middle of its second layer: the first layer loads, Load says false, and the
// original bytes stay beside the file after the next save.
TEST(DeviceFile, DamagedFileIsKeptAside) {
  {
    TDeviceManager m(DevData());
    FillChineseTree(m);
    ASSERT_TRUE(m.DeviceFile().Save());
  }
  const std::string whole = FileBytes(DevData());
  const size_t second_layer = whole.find("DeviceCount", whole.find("DeviceCount") + 1);
  ASSERT_NE(second_layer, std::string::npos);
  const std::string cut = whole.substr(0, whole.find("<CAMERA", second_layer) + 12);
  test::WriteBytes(DevData(), cut);

  TDeviceManager m(DevData());
  std::string error;
  EXPECT_FALSE(m.DeviceFile().Load(&error));
  EXPECT_EQ(m.DeviceFile().LastLoad(), XmlLoadResult::kDamaged);
  EXPECT_NE(error.find("DevData.xml.bad"), std::string::npos) << error;
  ASSERT_GE(m.GetLayerCount(), 1);
  EXPECT_EQ(m.GetLayer(0)->DeviceCount(), 3);
  EXPECT_EQ(m.GetLayer(0)->GetDevice(2)->CameraNames, (std::vector<std::string>{"大门", "车库"}));
  const std::filesystem::path aside = HomeDir() / "DevData.xml.bad";
  EXPECT_EQ(FileBytes(aside), cut);
  ASSERT_TRUE(m.DeviceFile().Save());
  EXPECT_EQ(FileBytes(aside), cut);
  // A second damage does not write over the first copy.
  test::WriteBytes(DevData(), "<Root><_X");
  EXPECT_FALSE(m.DeviceFile().Load());
  ASSERT_TRUE(m.DeviceFile().Save());
  EXPECT_EQ(FileBytes(aside), cut);
  EXPECT_EQ(FileBytes(HomeDir() / "DevData.xml.1.bad"), "<Root><_X");
}

// A write that fails (the file-size limit stands in for a full disk) reaches the caller and
// leaves the old file as it was; a file that could not be read is not replaced.
TEST(DeviceFile, FailedWritesLeaveTheOldFile) {
  TDeviceManager m(DevData());
  m.AddLayer(true)->AddDevice()->Host = "old";
  ASSERT_TRUE(m.DeviceFile().Save());
  const std::string old = FileBytes(DevData());
  TLayer* layer = m.GetLayer(0);
  for (int i = 0; i < 200; ++i) layer->AddDevice()->ChannelCount = 16;

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction was {};
  sigaction(SIGXFSZ, &ignore, &was);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  rlimit small = limit;
  small.rlim_cur = old.size() + 100;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string error;
  const bool saved = m.DeviceFile().Save(&error);
  setrlimit(RLIMIT_FSIZE, &limit);
  sigaction(SIGXFSZ, &was, nullptr);
  EXPECT_FALSE(saved);
  EXPECT_NE(error.find("write"), std::string::npos) << error;
  EXPECT_EQ(FileBytes(DevData()), old);
  for (const auto& entry : std::filesystem::directory_iterator(HomeDir())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }

  // The export's folder is taken by a file: the tree is saved, the failure is reported.
  std::filesystem::remove_all(HomeDir() / "data");
  test::WriteBytes(HomeDir() / "data", "not a folder");
  error.clear();
  EXPECT_FALSE(m.DeviceFile().Save(&error));
  EXPECT_NE(error.find("DevInfo.xml"), std::string::npos) << error;
  EXPECT_NE(FileBytes(DevData()), old);

  // A "file" that cannot be read (here a folder in its place) is left alone by the next save.
  const std::filesystem::path odd = HomeDir() / "odd" / "DevData.xml";
  std::filesystem::create_directories(odd);
  TDeviceManager unreadable(odd);
  EXPECT_FALSE(unreadable.DeviceFile().Load());
  EXPECT_EQ(unreadable.DeviceFile().LastLoad(), XmlLoadResult::kUnreadable);
  EXPECT_FALSE(unreadable.DeviceFile().Save(&error));
  EXPECT_TRUE(std::filesystem::is_directory(odd));
}

// The saver of the kill test: a child process started by the test below with CORVEL_SAVER_FILE
// set. It saves a 2000-device tree again and again until it is killed.
TEST(DeviceFile, SaverChild) {
  const char* file = std::getenv("CORVEL_SAVER_FILE");
  if (file == nullptr) GTEST_SKIP() << "runs only as the kill test's child";
  TDeviceManager m(file);
  TLayer* layer = m.AddLayer(true);
  for (int i = 0; i < 2000; ++i) {
    TNetDVR* d = layer->AddDevice();
    d->Host = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    d->DVRName = "设备" + std::to_string(i);
    d->ChannelCount = 4;
    d->Pwd = "p";
  }
  for (int round = 0;; ++round) {
    layer->GetDevice(0)->DVRName = "round " + std::to_string(round);
    m.DeviceFile().Save();
  }
}

TEST(DeviceFile, SavesKilledAtRandomMomentsLeaveAWholeFile) {
  const std::filesystem::path file = DevData();
  {
    TDeviceManager m(file);
    TLayer* layer = m.AddLayer(true);
    for (int i = 0; i < 2000; ++i) layer->AddDevice()->ChannelCount = 4;
    ASSERT_TRUE(m.DeviceFile().Save());
  }
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 150000);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::filesystem::create_directories(HomeDir() / "child-tmp");
  auto temp_files = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(HomeDir())) {
      if (entry.path().filename().string().rfind("DevData.xml.tmp", 0) == 0) found.push_back(entry.path());
    }
    return found;
  };
  int mid_write = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child's own temporary folders go inside this test's home, which is removed.
      setenv("CORVEL_SAVER_FILE", file.c_str(), 1);
      setenv("TMPDIR", (HomeDir() / "child-tmp").c_str(), 1);
      execl(self.c_str(), self.c_str(), "--gtest_filter=DeviceFile.SaverChild", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Once the child writes its first file, it is killed at a random moment of its loop.
    const bool saving = test::WaitFor([&] { return !temp_files().empty(); }, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(saving) << "round " << round << ": the child never saved";
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    // A temporary file left behind: the kill came in the middle of a write. The next start's
    // load removes it.
    mid_write += static_cast<int>(temp_files().size());
    XmlDataFile check(file);
    ASSERT_EQ(check.Load(), XmlLoadResult::kLoaded) << "round " << round;
    TDeviceManager m(file);
    ASSERT_TRUE(m.DeviceFile().Load()) << "round " << round;
    ASSERT_EQ(m.GetLayer(0)->DeviceCount(), 2000) << "round " << round;
    EXPECT_TRUE(temp_files().empty()) << "round " << round;
  }
  // A live writer's temporary file (this process's) and a name not of the pattern stay.
  const std::filesystem::path live = file.string() + ".tmp" + std::to_string(getpid()) + ".7";
  const std::filesystem::path other = file.string() + ".tmpnotes";
  test::WriteBytes(live, "x");
  test::WriteBytes(other, "x");
  TDeviceManager m(file);
  ASSERT_TRUE(m.DeviceFile().Load());
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
  RecordProperty("kills_in_the_middle_of_a_write", mid_write);
}

}  // namespace
}  // namespace corvel
