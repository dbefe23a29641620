// The file index: rows per second inserted by TFileIndexCore against the sqlite3 shell importing
// the same rows in one transaction, and QueryFiles for one camera-day on an index of one million
// rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "client/base/FileIndexCore.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kInsertRows = 100000;
constexpr int kHosts = 4;
constexpr int kChannels = 16;
constexpr int kFilesPerDay = 48;  // 30-minute files
// Spread over 64 cameras this is 15625 files each, a little over 325 days, so the day OneCameraDay
// asks for lies well inside the index.
constexpr int kIndexRows = 1000000;
constexpr double kFirstDay = 45000;  // 2023-03-15

fs::path WorkDir() {
  // Made on the first call and shared from then on; the random suffix keeps runs at the same time
  // apart. main removes the folder.
  static const fs::path dir = [] {
    std::random_device rd;
    fs::path d = fs::temp_directory_path() / ("corvel-bench-fileindex-" + std::to_string(rd()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string Guid(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032X", i);
  return buf;
}

// Row i of a recorder's index: 64 cameras, 48 files a camera-day, day after day.
TFileInfo Row(int i) {
  const int camera = i % (kHosts * kChannels);
  const int slot = i / (kHosts * kChannels);
  TFileInfo r;
  r.GUID = Guid(i);
  r.LOGHOST = "192.168.1." + std::to_string(100 + camera / kChannels);
  r.SNO = static_cast<uint8_t>(camera % kChannels);
  r.TYPE = 1;
  // The first division is between integers and gives whole days, the second gives the part of the
  // day: slot 4801 is day 100 plus 1/48, or 45100 at 00:30.
  r.DT = kFirstDay + slot / kFilesPerDay + (slot % kFilesPerDay) / double(kFilesPerDay);
  char name[64];
  std::snprintf(name, sizeof name, "C:\\FDB\\%s\\1%02d%08d1800.MPG", r.LOGHOST.c_str(), r.SNO + 1, slot);
  r.FILE = name;
  return r;
}

void BM_InsertAgainstShellImport(benchmark::State& state) {
  std::vector<TFileInfo> rows;
  for (int i = 0; i < kInsertRows; ++i) rows.push_back(Row(i));
  const fs::path csv = WorkDir() / "rows.csv";
  {
    // The enclosing block closes the stream, so the rows are all written out before the shell
    // reads the file.
    std::ofstream out(csv);
    char dt[32];
    for (const auto& r : rows) {
      // 17 significant digits bring back exactly the same double, so both indexes get equal times.
      std::snprintf(dt, sizeof dt, "%.17g", r.DT);
      // The shell's import fills columns by position, so the order and the 11 fields, the last two
      // empty, must follow the Data table. SNO is cast because a uint8_t would be printed as a
      // character.
      out << r.GUID << ",0,0," << r.LOGHOST << ",0," << int(r.SNO) << "," << r.TYPE << "," << r.FILE << "," << dt
          << ",,\n";
    }
  }
  double index_s = 0, shell_s = 0;
  int n = 0;
  for (auto _ : state) {
    const fs::path ours = WorkDir() / ("ours" + std::to_string(n) + ".idx");
    const fs::path theirs = WorkDir() / ("shell" + std::to_string(n) + ".idx");
    ++n;
    { TFileIndexCore make_empty(ours.string()); }
    { TFileIndexCore make_empty(theirs.string()); }  // the same schema and time index

    // Creating the empty files is left out of the time. The block below ends the index object
    // before t1 is taken, so opening and closing count along with the insert.
    auto t0 = Clock::now();
    {
      TFileIndexCore index(ours.string());
      if (!index.AddFiles(rows.data(), kInsertRows, -1)) state.SkipWithError("AddFiles failed");
    }
    auto t1 = Clock::now();
    // BEGIN and COMMIT put the import in one transaction. The shell's time also includes starting
    // the process and reading the CSV.
    const std::string command =
        "sqlite3 '" + theirs.string() + "' \"BEGIN\" \".mode csv\" \".import '" + csv.string() + "' Data\" \"COMMIT\"";
    if (std::system(command.c_str()) != 0) state.SkipWithError("the sqlite3 shell failed");
    auto t2 = Clock::now();
    const double ours_s = std::chrono::duration<double>(t1 - t0).count();
    index_s += ours_s;
    shell_s += std::chrono::duration<double>(t2 - t1).count();
    // With UseManualTime the reported time is that of the index alone; the shell shows up only in
    // the counters.
    state.SetIterationTime(ours_s);
    fs::remove(ours);
    fs::remove(theirs);
  }
  state.counters["index_rows_per_s"] = kInsertRows * n / index_s;
  state.counters["shell_rows_per_s"] = kInsertRows * n / shell_s;
  // A ratio of speeds, so the times are swapped: 0.5 s for the index against 1 s for the shell
  // gives 2, and above 1 the index is faster.
  state.counters["index_to_shell"] = shell_s / index_s;
}
BENCHMARK(BM_InsertAgainstShellImport)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

const fs::path& MillionRowIndex() {
  // Built once, by whichever search runs first, so either one can be selected alone. The index
  // object ends with the lambda, before a caller opens the file.
  static const fs::path file = [] {
    const fs::path f = WorkDir() / "million.idx";
    TFileIndexCore index(f.string());
    std::vector<TFileInfo> chunk;
    for (int i = 0; i < kIndexRows; ++i) {
      chunk.push_back(Row(i));
      // The second condition writes a last chunk that is not full, should kIndexRows stop being a
      // multiple of 100000.
      if (chunk.size() == 100000 || i + 1 == kIndexRows) {
        index.AddFiles(chunk.data(), static_cast<int>(chunk.size()), -1);
        chunk.clear();
      }
    }
    return f;
  }();
  return file;
}

TFileQuery OneCameraDay() {
  TFileQuery q;
  // Day 100 covers slots 4800 to 4847 of each camera, the first at exactly 45100.
  q.from = kFirstDay + 100;
  q.to = q.from + 1;
  q.LOGHOST = "192.168.1.102";
  q.SNO[0] = 5;
  q.SNO[1] = 0xFF;
  return q;
}

void BM_QueryFilesOneCameraDay(benchmark::State& state) {
  TFileIndexCore index(MillionRowIndex().string());
  // MillionRowIndex does not look at what AddFiles returns; a failed build is noticed here.
  if (index.GetCount() != kIndexRows) state.SkipWithError("the index was not built");
  const TFileQuery q = OneCameraDay();
  int found = 0;
  for (auto _ : state) {
    found = index.QueryFiles(q, 0, 255);
    // A negative count would turn into a huge size, so it is raised to 0 first.
    std::vector<TFileInfo> rows(static_cast<size_t>(std::max(found, 0)));
    index.FetchResults(rows.data(), rows.size() * sizeof(TFileInfo));
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows_found"] = found;
}
BENCHMARK(BM_QueryFilesOneCameraDay)->Unit(benchmark::kMillisecond);

// The same search on a copy without the time index: why the index has one.
void BM_QueryFilesOneCameraDayWithoutTimeIndex(benchmark::State& state) {
  // The time index is dropped from a copy, since the million-row file is shared with the other
  // search.
  const fs::path copy = WorkDir() / "million-no-dt.idx";
  fs::copy_file(MillionRowIndex(), copy, fs::copy_options::overwrite_existing);
  TSQLiteHelper db(copy.string());
  db.SetConnected(true);
  db.ExecSQL("DROP INDEX [DataDT]");
  const TFileQuery q = OneCameraDay();
  int found = 0;
  for (auto _ : state) {
    // BETWEEN includes both ends, so the file starting at exactly 45101, the next midnight,
    // matches as well: 49 rows for the day, not 48.
    auto rows = db.OpenQueryParams(
        "SELECT FILE, PHYHOST, LOGHOST, GNO, SNO, DT, TYPE, GUID, PORT FROM Data WHERE DT BETWEEN ? AND ? "
        "AND LOGHOST = ? AND SNO IN (?) ORDER BY DT",
        MakeParams(q.from, q.to, q.LOGHOST, int64_t{5}));
    found = rows ? rows->RecordCount() : -1;
  }
  state.counters["rows_found"] = found;
  // The database is closed before its file is removed.
  db.SetConnected(false);
  fs::remove(copy);
}
BENCHMARK(BM_QueryFilesOneCameraDayWithoutTimeIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // Runs after the last benchmark, as the index files are shared between them. Errors go to ec and
  // do not change the exit code.
  std::filesystem::remove_all(corvel::WorkDir(), ec);
  return 0;
}
