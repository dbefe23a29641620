#pragma once
// Tab 15: the device's disks and their partitions, the disk commands, and the partition dialog
// that divides a disk into a record part and a snapshot part.

#include <QDialog>

#include "plugins/marlin/config/RemoteConfigDlg.h"

class QTreeWidget;

namespace marlin {

// Two parts in MB that always add up to the disk's total.
class COMPAT_EXPORT CHddPartitionDlg : public QDialog {
 public:
  CHddPartitionDlg(int32_t record_mb, int32_t snapshot_mb, QWidget* parent);
  int32_t RecordMB() const { return record_; }
  int32_t SnapshotMB() const { return snapshot_; }
  int32_t TotalMB() const { return total_; }

 private:
  void Edited(bool record);
  int32_t record_, snapshot_, total_;
  bool showing_ = false;
};

class COMPAT_EXPORT CHddManagerPage : public CConfigPage {
 public:
  static constexpr uint32_t kStorageSize = 5188, kDiskSize = 648, kPartitionSize = 160;
  static constexpr int kMaxDisks = 8, kMaxPartitions = 4;

  explicit CHddManagerPage(CRemoteConfigDlg* shell);
  // Block 9 and block 17: the snapshot button by byte 2, the commands by the version text.
  void Load(const Block& abilities, const Block& information);
  using CConfigPage::Load;
  // Reads block 34 and lists every partition.
  void Refresh();
  void Clear() override;
  QTreeWidget* List() const;
  // The selection: physical number, partition, disk position; -1 each when none.
  int SelectedPhysical() const { return physical_; }
  int SelectedPartition() const { return partition_; }
  int SelectedDisk() const { return disk_; }
  // Called with the partition dialog instead of running it modally (a test answers it there).
  void SetPartitionHook(std::function<void(CHddPartitionDlg&)> hook) { partition_hook_ = std::move(hook); }

 protected:
  std::vector<BlockRead> Reads() const override { return {{9, -1, 144, 5000}, {17, -1, 816, 5000}}; }
  void Show(std::vector<Block>& blocks) override { Load(blocks[0], blocks[1]); }

 private:
  void Selected(int row);
  void Command(const char* confirm, int32_t action, int32_t type);
  void Divide();
  std::span<const uint8_t> Partition(int disk, int partition) const;
  Block storage_ = Block(kStorageSize, 0);
  Block abilities_ = Block(144, 0);
  int physical_ = -1, partition_ = -1, disk_ = -1;
  std::function<void(CHddPartitionDlg&)> partition_hook_;
};

}  // namespace marlin
