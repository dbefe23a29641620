// DevData.xml of a large tree: Load plus Save of 1000 devices with 64 cameras each (Chinese
// names, protected passwords, the export DevInfo.xml written after every save), against the
// floor: pugixml alone parsing the same file and writing it again with the same GB2312
// conversion and the same replace-once-complete write. Goal: within 1.5 x the floor.
// BM_PugixmlFloorWithExport also writes the export document (held parsed in memory), as every
// save of the tree must: the part of the difference that is the tree's own work.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"
#include "compat/paths.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kCameras = 64;

// A folder of the benchmark's own for the files and the protection key, removed at the end.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-devicefile-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("CORVEL_HOME", pattern.c_str(), 1);
    compat::SetDataHome(pattern);
    setenv("CORVEL_KEYDIR", pattern.c_str(), 1);
    return std::filesystem::path(pattern);
  }();
  return folder;
}

std::filesystem::path TreeFile() {
  return Folder() / "DevData.xml";
}

void WriteLargeTree() {
  static bool written = false;
  if (written) return;
  written = true;
  corvel::TDeviceManager m(TreeFile());
  corvel::TLayer* master = m.AddLayer(true);
  master->Name = m.DefaultMasterName;
  corvel::TLayer* layer = master;
  for (int d = 0; d < kDevices; ++d) {
    if (d % 100 == 0 && d > 0) {
      layer = m.AddLayer(false);
      layer->Name = "区域" + std::to_string(d / 100);
      layer->PGUID = master->GUID;
    }
    corvel::TNetDVR* device = layer->AddDevice();
    device->DVRName = "网络录像机" + std::to_string(d);
    device->Host = "10.1." + std::to_string(d / 250) + "." + std::to_string(d % 250);
    device->User = "admin";
    device->Pwd = "Pass-" + std::to_string(d);
    device->ChannelCount = kCameras;
    device->CameraBase = static_cast<uint16_t>(1 + d * kCameras % 65000);
    for (int c = 0; c < kCameras; ++c) {
      device->CameraNames.push_back("摄像机" + std::to_string(c + 1));
      device->CameraAliases.push_back("通道" + std::to_string(c + 1));
    }
  }
  m.DeviceFile().Save();
}

void BM_DeviceFileLoadSave(benchmark::State& state) {
  WriteLargeTree();
  for (auto _ : state) {
    corvel::TDeviceManager m(TreeFile());
    bool loaded = m.DeviceFile().Load();
    bool saved = m.DeviceFile().Save();
    if (!loaded || !saved) state.SkipWithError("load or save failed");
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(TreeFile())) / 1e6;
}
BENCHMARK(BM_DeviceFileLoadSave)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// pugixml alone: the document written as GB2312, replaced once complete.
bool WriteDocument(const pugi::xml_document& doc, const std::filesystem::path& file) {
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  return compat::WriteFileAtomically(file, compat::Utf8ToGb2312(out.str()));
}

// pugixml alone: the file read as GB2312 and parsed.
void ReadDocument(const std::filesystem::path& file, pugi::xml_document* doc) {
  std::string bytes;
  compat::ReadWholeFile(file, &bytes);
  std::string text = compat::Gb2312ToUtf8(bytes);
  doc->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_comments,
                   pugi::encoding_utf8);
}

void BM_PugixmlFloor(benchmark::State& state) {
  WriteLargeTree();
  for (auto _ : state) {
    pugi::xml_document doc;
    ReadDocument(TreeFile(), &doc);
    if (!WriteDocument(doc, Folder() / "Floor.xml")) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_PugixmlFloor)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_PugixmlFloorWithExport(benchmark::State& state) {
  WriteLargeTree();
  pugi::xml_document export_doc;
  ReadDocument(Folder() / "data" / "DevInfo.xml", &export_doc);
  for (auto _ : state) {
    pugi::xml_document doc;
    ReadDocument(TreeFile(), &doc);
    if (!WriteDocument(doc, Folder() / "Floor.xml") || !WriteDocument(export_doc, Folder() / "FloorExport.xml")) {
      state.SkipWithError("write failed");
    }
  }
}
BENCHMARK(BM_PugixmlFloorWithExport)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
  return 0;
}
