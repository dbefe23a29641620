// The cost of the lunar calendar: one date, a month's 42 cells through the day information, and
// the lunar new year lookup that GetLunarDate makes for every date.
#include <benchmark/benchmark.h>

#include "client/controls/DxCalendarUse.h"
#include "client/controls/DxCnCalendar.h"

namespace {

void BM_GetLunarDate(benchmark::State& state) {
  int day = 0;
  for (auto _ : state) {
    bool leap = false;
    int ld = 0, lm = 0, ly = 0;
    corvel::GetLunarDate(2014, 1 + day % 12, 1 + day % 28, leap, ld, lm, ly);
    benchmark::DoNotOptimize(ld);
    ++day;
  }
}
BENCHMARK(BM_GetLunarDate);

void BM_MonthOfDayInformation(benchmark::State& state) {
  for (auto _ : state) {
    corvel::TDxCalendarInfo info;
    for (int d = 1; d <= 31; ++d) info.SetDate({2012, 5, d});
    benchmark::DoNotOptimize(info.LunarDayName);
  }
}
BENCHMARK(BM_MonthOfDayInformation);

void BM_LunarToSolar(benchmark::State& state) {
  for (auto _ : state) {
    int y = 0, m = 0, d = 0;
    corvel::LunarToSolar(2033, 11, 1, true, y, m, d);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_LunarToSolar);

}  // namespace

BENCHMARK_MAIN();
