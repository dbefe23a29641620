// The log window on a large operation log, side by side with the sqlite3 shell in one run.
// MSLog.db holds 1,000,000 rows over ten days, 100,000 of them on the day searched.
//   Search - TfrmLogManager::btnSearchClick until the last of the day's rows is in the list and
//            shown (the shown window scrolled to its end, the events handled).
//   Export - the list's CSV text written as the export writes it (GB2312, atomically).
//   Shell  - the shell's same query (the day's rows, newest first) with .mode csv into a file.
// Printed: the three times (ms) and each window figure's ratio to the shell's (goal: at most 2).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QDateEdit>
#include <QTimeEdit>

#include "client/admin/setup/unLogManager.h"
#include "client/core/LogCore.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDay = 46000;  // 2025-12-09
constexpr int kRows = 1000000;
constexpr int kRowsPerDay = 100000;

fs::path Folder() {
  static const fs::path folder = [] {
    const fs::path f = fs::temp_directory_path() / ("corvel-bench-log-" + std::to_string(getpid()));
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

int Shell(const fs::path& db, const std::string& script) {
  const fs::path file = Folder() / "script.sql";
  std::ofstream(file) << script;
  return std::system(("sqlite3 -batch '" + db.string() + "' < '" + file.string() + "' > /dev/null").c_str());
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void LogWindowAgainstShell(benchmark::State& state) {
  const fs::path db = Folder() / "MSLog.db";
  fs::remove(db);
  const std::string fill = std::string(corvel::kLogTableDDL) +
                           ";\nWITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(kRows - 1) + ")\nINSERT INTO LOG SELECT 2, 1 + i % 12, i % 3, " +
                           std::to_string(kDay - 4) + " + i / " + std::to_string(kRowsPerDay) + " + (i % " +
                           std::to_string(kRowsPerDay) + ") / " + std::to_string(kRowsPerDay) +
                           ".0, 0, 'user' || (i % 7), 'operation number ' || i, NULL FROM n;\n";
  if (Shell(db, fill) != 0) {
    state.SkipWithError("the sqlite3 shell did not fill the log");
    return;
  }
  corvel::TLogClass log(db.string(), 600000);
  corvel::OperationLog = &log;
  double search_ms = 0, export_ms = 0, shell_ms = 0;
  int listed = 0;
  for (auto _ : state) {
    TfrmLogManager window;
    window.dpSelDate->setDate(QDate(1899, 12, 30).addDays(kDay));
    window.dpSelDate1->setDate(QDate(1899, 12, 30).addDays(kDay));
    window.dpSelTime->setTime(QTime(0, 0, 0));
    window.dpSelTime1->setTime(QTime(23, 59, 59));
    window.resize(933, 600);
    window.show();
    QApplication::processEvents();
    auto t0 = Clock::now();
    window.btnSearchClick();
    window.lvLogData->scrollToBottom();
    QApplication::processEvents();
    listed = window.lvLogData->model()->rowCount();
    const QRect last = window.lvLogData->visualRect(window.lvLogData->model()->index(listed - 1, 0));
    search_ms = Ms(Clock::now() - t0);
    if (listed == 0 || !window.lvLogData->viewport()->rect().intersects(last))
      state.SkipWithError("the last row is not in view");

    t0 = Clock::now();
    const bool written =
        compat::WriteFileAtomically(Folder() / "window.csv", compat::Utf8ToGb2312(window.ListCsvText()));
    export_ms = Ms(Clock::now() - t0);
    if (!written) state.SkipWithError("the export was not written");

    const corvel::TLogFilter f = window.SearchFilter();
    char range[96];
    std::snprintf(range, sizeof range, "%.10f AND %.10f", f.from, f.to);
    t0 = Clock::now();
    Shell(db, ".mode csv\n.output '" + (Folder() / "shell.csv").string() +
                  "'\nSELECT LEVEL, DT, USER, HOST, DESC FROM LOG WHERE DT BETWEEN " + range + " ORDER BY DT DESC;\n");
    shell_ms = Ms(Clock::now() - t0);
  }
  corvel::OperationLog = nullptr;
  state.counters["rows_listed"] = listed;
  state.counters["search_ms"] = search_ms;
  state.counters["export_ms"] = export_ms;
  state.counters["shell_ms"] = shell_ms;
  std::printf(
      "log window: %d rows listed; search %.0f ms, export %.0f ms; sqlite3 shell %.0f ms; "
      "search/shell %.2f, export/shell %.2f (goal: each at most 2)\n",
      listed, search_ms, export_ms, shell_ms, search_ms / shell_ms, export_ms / shell_ms);
}
BENCHMARK(LogWindowAgainstShell)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Folder(), ec);
  return 0;
}
