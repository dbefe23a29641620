/*
 * Runs a message loop on its own thread and counts the pictures its windows receive. The
 * constructor returns once the windows exist, and the destructor ends the loop and waits for the
 * thread to destroy them.
 */
#pragma once
// Headless surfaces for the benchmarks: message windows of a loop thread that takes every
// picture presented to them.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "compat/message.h"
#include "compat/video_surface.h"

namespace platformbench {

class Surfaces {
 public:
  Surfaces(int count, int width, int height) {
    std::atomic<bool> made{false};
    thread_ = std::thread([this, count, width, height, &made] {
      compat::MessageLoop loop;
      loop_ = &loop;
      for (int i = 0; i < count; ++i) {
        HWND h = compat::CreateMessageWindow(loop, [this](HWND w, UINT msg, WPARAM, LPARAM) -> LRESULT {
          if (msg == compat::WM_VIDEO_PICTURE)
            if (auto s = compat::GetSurface(w); s && s->TakeLatest()) taken_++;
          return 0;
        });
        compat::AttachSurface(h)->SetClientSize(width, height);
        windows_.push_back(h);
      }
      // Set after loop_ and windows_ are filled, so Window() can read them without a lock. It is
      // also the thread's last use of this constructor local.
      made = true;
      loop.Run();
      for (HWND h : windows_) {
        compat::DetachSurface(h);
        compat::DestroyWindow(h);
      }
    });
    while (!made) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Surfaces() {
    // Quit comes before join, because the thread leaves Run() only then; the loop lives on that
    // thread's stack.
    loop_->Quit();
    thread_.join();
  }
  HWND Window(int i) const { return windows_[static_cast<size_t>(i)]; }
  int64_t Taken() const { return taken_; }

 private:
  std::thread thread_;
  compat::MessageLoop* loop_ = nullptr;
  std::vector<HWND> windows_;
  std::atomic<int64_t> taken_{0};
};

}  // namespace platformbench
