// FillTreeWithCameras of a tree of 1000 devices with 64 cameras each (65,011 items with the
// root and ten layers), against filling a QTreeWidget with the same items directly: the same
// texts and image indexes, built apart from the view and handed to it at once. Goal: within
// 1.3 x the direct fill. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "client/core/DeviceTree.h"
#include "client/core/widgets/DeviceTreeView.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kCameras = 64;

corvel::TDeviceManager& LargeTree() {
  static corvel::TDeviceManager* tree = [] {
    auto* m = new corvel::TDeviceManager("/nonexistent/DevData.xml");
    corvel::TLayer* master = m->AddLayer(true);
    master->Name = m->DefaultMasterName;
    corvel::TLayer* layer = master;
    for (int d = 0; d < kDevices; ++d) {
      if (d % 100 == 0 && d > 0) {
        layer = m->AddLayer(false);
        layer->Name = "区域" + std::to_string(d / 100);
        layer->PGUID = master->GUID;
      }
      corvel::TNetDVR* device = layer->AddDevice();
      device->DVRName = "网络录像机" + std::to_string(d);
      device->ChannelCount = kCameras;
      for (int c = 0; c < kCameras; ++c) device->CameraNames.push_back("摄像机" + std::to_string(c + 1));
    }
    return m;
  }();
  return *tree;
}

void BM_FillTreeWithCameras(benchmark::State& state) {
  corvel::TDeviceManager& m = LargeTree();
  QTreeWidget view;
  for (auto _ : state) corvel::FillTreeWithCameras(m, &view, false);
  state.counters["items"] = 1 + m.GetLayerCount() + kDevices * (1 + kCameras);
}
BENCHMARK(BM_FillTreeWithCameras)->Unit(benchmark::kMillisecond)->MinTime(3.0);

QTreeWidgetItem* Item(const QString& text, int image) {
  auto* item = new QTreeWidgetItem(QStringList(text));
  item->setData(0, corvel::kTreeImageRole, image);
  return item;
}

// The reference: the same items straight from prepared texts, no tree model in between.
void BM_DirectFill(benchmark::State& state) {
  corvel::TDeviceManager& m = LargeTree();
  std::vector<QString> devices;
  std::vector<QString> cameras;
  for (int i = 0; i < m.GetLayerCount(); ++i) {
    for (int d = 0; d < m.GetLayer(i)->DeviceCount(); ++d)
      devices.push_back(QString::fromStdString(m.GetLayer(i)->GetDevice(d)->DVRName));
  }
  for (int c = 0; c < kCameras; ++c) cameras.push_back(QString::fromStdString("摄像机" + std::to_string(c + 1)));
  QTreeWidget view;
  for (auto _ : state) {
    view.clear();
    QTreeWidgetItem* root = Item(QString::fromStdString(m.RootName), 0);
    size_t next = 0;
    for (int i = 0; i < m.GetLayerCount(); ++i) {
      // The layers below the master, as in the tree.
      QTreeWidgetItem* layer = Item(QString::fromStdString(m.GetLayer(i)->Name), 1);
      (i == 0 ? root : root->child(0))->addChild(layer);
      for (int d = 0; d < m.GetLayer(i)->DeviceCount(); ++d) {
        QTreeWidgetItem* device = Item(devices[next++], 4);
        QList<QTreeWidgetItem*> items;
        for (const QString& c : cameras) items.append(Item(c, 6));
        device->addChildren(items);
        layer->addChild(device);
      }
    }
    view.addTopLevelItem(root);
  }
}
BENCHMARK(BM_DirectFill)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
