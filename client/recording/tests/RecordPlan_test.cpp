// RecordTask.xml: the weekday mapping (W1 = Sunday), spans as day fractions with '.' in every
// locale, sorting, defaults, the protected password, an empty plan, a damaged file kept aside, and
// the record-plan window's half-hour slots.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/core/XmlDataFile.h"
#include "client/recording/RecordPlan.h"
#include "compat/codepage.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

using test::HomeDir;

std::filesystem::path PlanFile() {
  return HomeDir() / "data" / "RecordTask.xml";
}

std::string FileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WritePlan(const std::string& utf8_body) {
  std::filesystem::create_directories(PlanFile().parent_path());
  std::ofstream(PlanFile(), std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << utf8_body;
}

TDateTime At(int h, int m, int s) {
  return (h * 3600 + m * 60 + s) / 86400.0;
}

// A Monday span under W2 (WEEK 1) as day fractions with '.', read back the same on Mondays only;
// the file in the plan's order and form, the password never in clear.
TEST(RecordPlan, MondaySpanIsWrittenUnderW2AndReadOnMondaysOnly) {
  // A locale whose decimal mark is ',' must not change the file (when the machine has one).
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  TRecordTaskMgr plan;
  EXPECT_EQ(plan.File(), PlanFile());
  TRecordTask* task = plan.Add();
  EXPECT_EQ(task->Kind, 1);
  task->Host = "192.168.1.64";
  task->Port = 8000;
  task->Channel = 2;
  task->User = "admin";
  task->Password = "s3cret-pwd";
  task->Sub = 1;
  task->Vendor = 18;
  TWorkTime* span = task->Days.GetDay(1)->AddWorkTime();
  span->StartTime = At(8, 0, 0);
  span->EndTime = At(8, 59, 59);
  ASSERT_EQ(plan.Save(), 1);
  std::setlocale(LC_ALL, saved.c_str());

  const std::string text = FileText(PlanFile());
  EXPECT_EQ(text.find("s3cret-pwd"), std::string::npos);
  EXPECT_EQ(text.find(','), std::string::npos) << "german locale: " << german;
  pugi::xml_document doc;
  ASSERT_TRUE(ParseXmlBytes(text, doc));
  EXPECT_NE(text.find("encoding=\"gb2312\""), std::string::npos);
  pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.name(), "Root");
  EXPECT_EQ(root.first_child().type(), pugi::node_comment);
  EXPECT_STREQ(root.first_child().value(), "注意，不能自行修改内容！");
  EXPECT_STREQ(root.attribute("Ver").value(), "1");
  pugi::xml_node r = root.child("R1");
  ASSERT_TRUE(r);
  std::string order;
  for (auto a : r.attributes()) order += std::string(a.name()) + " ";
  EXPECT_EQ(order, "HOST PORT CHANNEL USER PWD SUB VENDOR ");
  int w = 0;
  for (pugi::xml_node day : r.children()) {
    EXPECT_EQ(std::string(day.name()), "W" + std::to_string(w + 1));
    EXPECT_EQ(day.attribute("WEEK").as_int(), w);
    EXPECT_EQ(day.first_child() ? 1 : 0, w == 1 ? 1 : 0);
    ++w;
  }
  EXPECT_EQ(w, 7);
  pugi::xml_node t = r.child("W2").child("T1");
  EXPECT_NEAR(std::stod(t.attribute("ST").value()), 0.3333, 1e-4);
  EXPECT_NEAR(std::stod(t.attribute("ET").value()), 0.3750, 1e-4);

  TRecordTaskMgr again;
  ASSERT_EQ(again.Load(), 1);
  ASSERT_EQ(again.Count(), 1);
  TRecordTask* back = again.GetItem(0);
  EXPECT_EQ(back->Password, "s3cret-pwd");
  EXPECT_EQ(back->Vendor, 18);
  EXPECT_EQ(back->Sub, 1);
  EXPECT_EQ(again.Find("192.168.1.64", 8000, 1, 2), back);
  EXPECT_EQ(again.Find("192.168.1.640", 8000, 1, 2), nullptr);
  ASSERT_EQ(back->Days.GetDay(1)->Count(), 1);
  EXPECT_NEAR(back->Days.GetDay(1)->GetWorkTime(0)->StartTime, At(8, 0, 0), 1e-9);
  EXPECT_NEAR(back->Days.GetDay(1)->GetWorkTime(0)->EndTime, At(8, 59, 59), 1e-9);

  for (int day = 0; day < 7; ++day) {
    TRecWorkMgr work;
    ASSERT_EQ(work.LoadDay(day), 1);
    ASSERT_EQ(work.Count(), 1);
    TRecWorkWeek* item = work.GetItem(0);
    EXPECT_EQ(item->Day.Count(), day == 1 ? 1 : 0) << "day " << day;
    EXPECT_EQ(item->Password, "s3cret-pwd");
    EXPECT_EQ(item->Vendor, 0);  // the recorder does not read VENDOR
    if (day == 1) {
      EXPECT_NE(item->Day.FindActiveSpan(45000 + At(8, 0, 0) + 1e-9), nullptr);
      EXPECT_NE(item->Day.FindActiveSpan(45000 + At(8, 59, 59)), nullptr);
      EXPECT_EQ(item->Day.FindActiveSpan(45000 + At(9, 0, 0)), nullptr);
      EXPECT_EQ(item->Day.FindActiveSpan(45000 + At(7, 59, 59)), nullptr);
    }
  }
}

// Unsorted spans read sorted; missing attributes take their defaults; element names are not
// looked at by the window's reading (by position) but are by the recorder's (W<day + 1>); a clear
// password of an older file stays readable.
TEST(RecordPlan, ReadingSortsSpansAndTakesDefaults) {
  WritePlan(
      "<Root Ver=\"1\"><!--x-->"
      "<R1 CHANNEL=\"3\" PWD=\"plain-old\"><W1 WEEK=\"0\"/><W2 WEEK=\"1\">"
      "<T1 ST=\"0.5\" ET=\"0.6\"/><T2 ST=\"0.1\" ET=\"0.2\"/><T3 ST=\"0.3\"/></W2></R1>"
      "<Other HOST=\"cam\" PORT=\"37777\" USER=\"op\"><X/><Y><A ST=\"0.25\" ET=\"0.26\"/></Y></Other>"
      "</Root>");
  TRecordTaskMgr plan;
  ASSERT_EQ(plan.Load(), 1);
  ASSERT_EQ(plan.Count(), 2);
  const TRecordTask* a = plan.GetItem(0);
  EXPECT_EQ(a->Host, "");
  EXPECT_EQ(a->Port, 8000);
  EXPECT_EQ(a->User, "admin");
  EXPECT_EQ(a->Password, "plain-old");
  EXPECT_EQ(a->Channel, 3);
  const TWeekTask* monday = a->Days.GetDay(1);
  ASSERT_EQ(monday->Count(), 3);
  EXPECT_DOUBLE_EQ(monday->GetWorkTime(0)->StartTime, 0.1);
  EXPECT_DOUBLE_EQ(monday->GetWorkTime(1)->StartTime, 0.3);
  EXPECT_DOUBLE_EQ(monday->GetWorkTime(1)->EndTime, 0.0);
  EXPECT_DOUBLE_EQ(monday->GetWorkTime(2)->StartTime, 0.5);
  EXPECT_EQ(monday->GetWorkTime(3), nullptr);
  EXPECT_EQ(monday->GetWorkTime(-1), nullptr);
  const TRecordTask* b = plan.GetItem(1);
  EXPECT_EQ(b->Host, "cam");
  EXPECT_EQ(b->Port, 37777);
  EXPECT_EQ(b->User, "op");
  EXPECT_EQ(b->Days.GetDay(1)->Count(), 1);  // the second child, whatever its name

  TRecWorkMgr work;
  work.LoadDay(1);
  ASSERT_EQ(work.Count(), 2);
  EXPECT_EQ(work.GetItem(0)->Day.Count(), 3);
  EXPECT_DOUBLE_EQ(work.GetItem(0)->Day.GetWorkTime(0)->StartTime, 0.1);
  EXPECT_EQ(work.GetItem(1)->Day.Count(), 0);  // no element named W2
}

// An empty plan writes only the root, its comment and Ver; a missing file gives an empty plan.
TEST(RecordPlan, EmptyPlanAndMissingFile) {
  TRecordTaskMgr plan;
  EXPECT_EQ(plan.Load(), 1);
  EXPECT_EQ(plan.Count(), 0);
  TRecWorkMgr work;
  EXPECT_EQ(work.LoadDay(3), 1);
  EXPECT_EQ(work.Count(), 0);
  ASSERT_EQ(plan.Save(), 1);
  pugi::xml_document doc;
  ASSERT_TRUE(ParseXmlBytes(FileText(PlanFile()), doc));
  pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.name(), "Root");
  int children = 0;
  for (pugi::xml_node n : root.children()) {
    EXPECT_EQ(n.type(), pugi::node_comment);
    ++children;
  }
  EXPECT_EQ(children, 1);
  int attrs = 0;
  for (auto a : root.attributes()) {
    EXPECT_STREQ(a.name(), "Ver");
    ++attrs;
  }
  EXPECT_EQ(attrs, 1);
}

// A file that does not parse gives an empty plan and is kept aside before a save replaces it.
TEST(RecordPlan, DamagedFileIsKeptAsideBeforeASave) {
  WritePlan("<Root Ver=\"1\"><R1 HOST=\"a\"><W1><T1 ST=\"0.1\" ET=\"0.2\"/></W1></R1><R2 HOST=");
  const std::string damaged = FileText(PlanFile());
  TRecWorkMgr work;
  EXPECT_EQ(work.LoadDay(0), 1);
  EXPECT_EQ(work.Count(), 0);
  const auto aside = std::filesystem::path(PlanFile().string() + ".bad");
  ASSERT_TRUE(std::filesystem::exists(aside));
  EXPECT_EQ(FileText(aside), damaged);
  TRecordTaskMgr plan;
  EXPECT_EQ(plan.Load(), 1);
  EXPECT_EQ(plan.Count(), 0);
  plan.Add()->Host = "b";
  ASSERT_EQ(plan.Save(), 1);
  EXPECT_EQ(FileText(aside), damaged);
  // No temporary file is left beside the plan.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(PlanFile().parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

// Every one of the 48 half-hour slots converts to a span and back, and spans of several slots
// keep their ends; copying a plan copies every day.
TEST(RecordPlan, SlotsConvertBothWaysAndPlansCopy) {
  for (int first = 0; first < 48; ++first) {
    for (int last : {first, 47}) {
      TWorkTime span;
      ConvertSlotsToWorkTime(span, first, last);
      const auto s = compat::DecodeDateTime(span.StartTime + 1);
      const auto e = compat::DecodeDateTime(span.EndTime + 1);
      EXPECT_EQ(s.hour, first / 2);
      EXPECT_EQ(s.minute, first % 2 ? 30 : 0);
      EXPECT_EQ(s.second, 0);
      EXPECT_EQ(e.hour, last / 2);
      EXPECT_EQ(e.minute, last % 2 ? 59 : 29);
      EXPECT_EQ(e.second, 59);
      const TSlotRange r = ConvertWorkTimeToSlots(span);
      EXPECT_EQ(r.First, first);
      EXPECT_EQ(r.Last, last);
    }
  }
  TRecordTaskMgr plan;
  TRecordTask* a = plan.Add();
  TRecordTask* b = plan.Add();
  for (int d = 0; d < 7; ++d) {
    for (int k = 0; k <= d; ++k) ConvertSlotsToWorkTime(*a->Days.GetDay(d)->AddWorkTime(), k, k);
  }
  b->Days.GetDay(3)->AddWorkTime();
  EXPECT_TRUE(TRecordTaskMgr::CopyPlan(b, a));
  for (int d = 0; d < 7; ++d) EXPECT_EQ(b->Days.GetDay(d)->Count(), d + 1);
  EXPECT_FALSE(b->Days.GetDay(0)->Assign(nullptr));
}

}  // namespace
}  // namespace corvel
