#pragma once
// The main window as the UI-free parts see it, for their tests: work posted from any thread is
// queued and runs on the test's thread in RunPosted (the UI thread here), and each call the parts
// make on the window is recorded. Messages posted to Handle() arrive at a compat window of the
// test's message loop; each Post raises `posts`, so a RunUntil that runs the posted work wakes for it.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "client/main/MainEvents.h"
#include "client/main/MainView.h"
#include "compat/message.h"

namespace corvel::mainwnd::test {

struct PostedMessage {
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

class TestView : public IMainView {
 public:
  TestView() {
    window_ = compat::CreateMessageWindow(loop, [this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      messages.push_back({msg, w, l});
      return 0;
    });
  }
  ~TestView() override { compat::DestroyWindow(window_); }

  HWND Handle() const override { return window_; }
  bool Quiet() const override { return quiet; }
  void Post(std::function<void()> Work) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      posted_.push_back(std::move(Work));
    }
    posts.Raise();
  }
  void SetQuiet(bool On) override { quiet = On; }
  bool GroupSwitching() const override { return group_switching; }
  void AddEventLine(int Kind, const std::string& Text, int Icon) override {
    if (!quiet) lines.Add(Kind, Text, Icon);
  }
  int CellCount() const override { return cell_count; }
  std::vector<int> CellsOfCamera(const std::string& GUID, int Channel) const override {
    auto it = cells.find({GUID, Channel});
    return it == cells.end() ? std::vector<int>{} : it->second;
  }
  void SetCellAlarmButton(int Cell, bool Down) override { alarm_buttons.emplace_back(Cell, Down); }
  void SetCellRecordButton(int Cell, bool Down) override { record_buttons.emplace_back(Cell, Down); }
  void CloseCellsOfCamera(const std::string& GUID, int Channel) override { closed.emplace_back(GUID, Channel); }
  void RequestRestart() override { restarts++; }
  void Terminate() override { terminates++; }
  int LayoutSize() const override { return layout; }
  void SetDeviceImage(const std::string& Host, int Port, int Image) override {
    device_images.emplace_back(Host, Port, Image);
  }
  void ShowPrompt(const std::string& Text, int Seconds) override { prompts.emplace_back(Text, Seconds); }
  void ShowNotice(const std::string& Text, int Seconds) override { notices.emplace_back(Text, Seconds); }

  // Runs what was posted so far (and what that posts), on this thread.
  int RunPosted() {
    int ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (posted_.empty()) return ran;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
      ++ran;
    }
  }
  size_t PendingPosts() {
    std::lock_guard<std::mutex> g(lock_);
    return posted_.size();
  }

  compat::MessageLoop loop;
  compat::LoopSignal posts{loop};
  std::atomic<bool> quiet{false};
  std::atomic<bool> group_switching{false};
  int cell_count = 81;
  int layout = 9;
  std::map<std::pair<std::string, int>, std::vector<int>> cells;  // (device GUID, camera)
  // UI-thread records.
  TEventLines lines;
  std::vector<std::pair<int, bool>> alarm_buttons, record_buttons;
  std::vector<std::pair<std::string, int>> closed;  // (device GUID, camera)
  std::vector<std::tuple<std::string, int, int>> device_images;
  std::vector<std::pair<std::string, int>> prompts, notices;
  std::vector<PostedMessage> messages;
  int restarts = 0;
  int terminates = 0;

 private:
  HWND window_ = nullptr;
  std::mutex lock_;
  std::deque<std::function<void()>> posted_;  // guarded by lock_
};

}  // namespace corvel::mainwnd::test
