// rec-host: the recorder on a Hik device (the simulator), for tests that kill it.
//
//   rec-host --device ADDRESS:PORT [--user U] [--password P] [--cameras N] [--split SECONDS]
//            [--clean-every SECONDS] [--drive-refuses flags|links] [--die-at linked|unlinked]
//            [--recover-only]
//
// The data home (CORVEL_HOME) holds the plan, the indexes and the journal; the record drive is
// drive 4 of the drive list (CORVEL_DRIVES). It logs in, lists the device's channels with a
// stream manager, writes a plan that records channels 0..N-1 all day every day, and records until
// it is killed or its standard input closes. Files split every --split seconds; --clean-every
// asks for a disk clean-up that often. --recover-only settles what a killed run left (the
// recorder's start) with no device and no plan, then ends. It prints "recording" once the first
// pass ran, and "recovered" after a --recover-only run. --drive-refuses makes the record drive
// answer as one that refuses the rename's no-replace flag (NFS), or the flag and hard links too
// (vfat); --die-at then kills the process (SIGKILL) at that step of the first rename's link and
// unlink: "linked" between the two, "unlinked" after both.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "client/recording/RecordCore.h"
#include "client/recording/RecordPlan.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/StreamMgr.h"
#include "compat/message.h"
#include "compat/rawfile.h"

namespace {

struct Options {
  std::string address;
  int port = 0;
  std::string user = "admin";
  std::string password = "12345";
  int cameras = 4;
  int split = 0;
  int clean_every = 0;
  bool recover_only = false;
  std::string drive_refuses;
  std::string die_at;
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--device") {
      const std::string v = next();
      const auto colon = v.rfind(':');
      if (colon == std::string::npos) return false;
      o.address = v.substr(0, colon);
      o.port = std::atoi(v.c_str() + colon + 1);
    } else if (a == "--user") {
      o.user = next();
    } else if (a == "--password") {
      o.password = next();
    } else if (a == "--cameras") {
      o.cameras = std::atoi(next().c_str());
    } else if (a == "--split") {
      o.split = std::atoi(next().c_str());
    } else if (a == "--clean-every") {
      o.clean_every = std::atoi(next().c_str());
    } else if (a == "--drive-refuses") {
      o.drive_refuses = next();
      if (o.drive_refuses != "flags" && o.drive_refuses != "links") return false;
    } else if (a == "--die-at") {
      o.die_at = next();
      if (o.die_at != "linked" && o.die_at != "unlinked") return false;
    } else if (a == "--recover-only") {
      o.recover_only = true;
    } else {
      return false;
    }
  }
  return o.recover_only || (!o.address.empty() && o.port > 0);
}

bool WaitFirstPass(corvel::TRecordCore& core) {
  for (int i = 0; i < 300; ++i) {
    corvel::TRecordThread* t = core.Thread();
    if (t && (t->Passes() > 0 || t->IndexError())) return !t->IndexError();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: rec-host --device ADDRESS:PORT [--cameras N] [--split S] [--clean-every S]\n"
                 "                [--drive-refuses flags|links] [--die-at linked|unlinked]\n"
                 "       rec-host --recover-only\n");
    return 2;
  }
  if (!o.drive_refuses.empty()) compat::SetRenameFault({EINVAL, o.drive_refuses == "links" ? EPERM : 0});
  if (!o.die_at.empty()) {
    const compat::RenameStep at = o.die_at == "linked" ? compat::RenameStep::kLinked : compat::RenameStep::kUnlinked;
    compat::SetRenameStepHook(
        [at](compat::RenameStep step, const std::filesystem::path&, const std::filesystem::path&) {
          if (step == at) std::raise(SIGKILL);
        });
  }
  if (o.recover_only) {
    corvel::TRecordCore core(nullptr, nullptr);
    core.RecordDisk = 4;
    core.SetActive(true);
    const bool ok = WaitFirstPass(core);
    core.SetActive(false);
    std::printf(ok ? "recovered\n" : "failed\n");
    return ok ? 0 : 1;
  }

  compat::MessageLoop loop;
  SetNotifyDispatcher(&loop);
  auto devices = std::make_unique<TDVRMgr>();
  const TSessionPtr session = devices->CreateDevice(0, 0);
  session->SetHost(o.address);
  session->Port = o.port;
  session->UserName = o.user;
  session->Password = o.password;
  session->UseDataCallback = true;
  session->SetActive(true);
  if (!session->Active) {
    std::fprintf(stderr, "rec-host: login to %s:%d failed\n", o.address.c_str(), o.port);
    return 1;
  }
  session->ConfiguredChannels = static_cast<uint8_t>(session->ChannelCount);
  auto streams = std::make_unique<TStreamMgr>(nullptr);
  TStreamDVR* dvr = streams->AddDevice(session.get());
  for (int i = 0; i < session->ChannelCount; ++i) dvr->AddChannel(i);
  streams->SetActive(true);

  corvel::TRecordTaskMgr plan;
  for (int ch = 0; ch < o.cameras && ch < session->ChannelCount; ++ch) {
    corvel::TRecordTask* t = plan.Add();
    t->Host = session->Host;
    t->Port = static_cast<uint16_t>(session->Port);
    t->Channel = static_cast<uint16_t>(ch);
    for (int d = 0; d < 7; ++d) corvel::ConvertSlotsToWorkTime(*t->Days.GetDay(d)->AddWorkTime(), 0, 47);
  }
  if (plan.Save() != 1) return 1;

  auto core = std::make_unique<corvel::TRecordCore>(devices.get(), streams.get());
  core->RecordDisk = 4;
  core->SplitSeconds = o.split;
  core->SetActive(true);
  if (!WaitFirstPass(*core)) {
    std::fprintf(stderr, "rec-host: the recorder did not start\n");
    return 1;
  }
  std::printf("recording\n");
  std::fflush(stdout);

  // Until standard input closes (or the process is killed).
  compat::LoopSignal done(loop);
  std::thread reader([&] {
    while (std::fgetc(stdin) != EOF) {
    }
    done.Raise();
  });
  // Asleep between the recorder's messages, the clean-ups and the end of the input.
  const auto every = std::chrono::seconds(o.clean_every > 0 ? o.clean_every : 3600);
  auto next_clean = std::chrono::steady_clock::now() + every;
  while (!done.Raised()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_clean - std::chrono::steady_clock::now());
    loop.RunUntil([&] { return done.Raised(); }, std::max(left, std::chrono::milliseconds::zero()));
    if (o.clean_every > 0 && std::chrono::steady_clock::now() >= next_clean) {
      core->SetDiskFull(true);
      next_clean = std::chrono::steady_clock::now() + every;
    }
  }
  reader.join();
  core.reset();
  streams->SetActive(false);
  streams.reset();
  devices.reset();
  SetNotifyDispatcher(nullptr);
  return 0;
}
