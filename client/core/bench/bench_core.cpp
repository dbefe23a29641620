// Costs of the client core's file services: a settings read and write on a full settings file
// (the local configuration page reads about 60 keys, one call each), a user-file load and save,
// a password check, and a translation lookup.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "compat/paths.h"

namespace {

void FillSettings() {
  for (const corvel::SettingKey& key : corvel::SettingKeys()) {
    if (key.type != corvel::SettingType::kString) corvel::WriteSettingString(key.key, key.def[0] ? key.def : "0");
  }
}

void BM_ReadSettingInt(benchmark::State& state) {
  FillSettings();
  for (auto _ : state) benchmark::DoNotOptimize(corvel::ReadSettingInt("RPlayTime", 2));
}
BENCHMARK(BM_ReadSettingInt);

void BM_WriteSettingInt(benchmark::State& state) {
  FillSettings();
  int i = 0;
  for (auto _ : state) corvel::WriteSettingInt("Splitter", ++i);
}
BENCHMARK(BM_WriteSettingInt);

void BM_ReadProtectedSetting(benchmark::State& state) {
  corvel::WriteSettingString("MailPassword", "bench-secret");
  for (auto _ : state) benchmark::DoNotOptimize(corvel::ReadSettingString("MailPassword", ""));
}
BENCHMARK(BM_ReadProtectedSetting);

void BM_UsersLoadSave120(benchmark::State& state) {
  corvel::TUserMgr users;
  corvel::TUser hashed;
  hashed.SetPassword("p");
  for (int i = 0; i < 120; ++i) {
    corvel::TUser* u = users.AddUser();
    u->NAME = "user" + std::to_string(i);
    u->PWD = hashed.PWD;
  }
  users.Save();
  for (auto _ : state) {
    corvel::TUserMgr loaded;
    loaded.Load();
    loaded.Save();
  }
}
BENCHMARK(BM_UsersLoadSave120)->Unit(benchmark::kMillisecond);

void BM_CheckPassword(benchmark::State& state) {
  corvel::TUser user;
  user.SetPassword("Night-Shift-42");
  for (auto _ : state) benchmark::DoNotOptimize(user.CheckPassword("Night-Shift-42"));
}
BENCHMARK(BM_CheckPassword)->Unit(benchmark::kMillisecond);

void BM_TranslateText(benchmark::State& state) {
  corvel::CurrentLanguage = "chs";
  for (auto _ : state) benchmark::DoNotOptimize(corvel::TranslateText("Remain preview state"));
}
BENCHMARK(BM_TranslateText);

}  // namespace

int main(int argc, char** argv) {
  // A data home and key of the benchmark's own, removed at the end.
  std::string home = (std::filesystem::temp_directory_path() / "corvel-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  setenv("CORVEL_HOME", home.c_str(), 1);
  compat::SetDataHome(home);
  setenv("CORVEL_KEYDIR", (home + "/keys").c_str(), 1);
  setenv("CORVEL_REGISTRY", (home + "/registry").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
