// Tab 1: the main, extra and combined-encoding streams of each video channel (blocks 68, 50 and
// 54) within the device's encode capability (block 10).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <climits>

#include "plugins/marlin/config/ConfigPages.h"
#include "plugins/marlin/config/EncodeTables.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// A channel record is two 44-byte stream records back to back, main at 0 and extra at 44. The
// offsets on the next line count from the start of one stream record; video and audio are single
// bytes, the other fields 32-bit.
constexpr size_t kStream = 44, kChannelRecord = 88;
constexpr size_t kRes = 4, kControl = 8, kQuality = 12, kFps = 16, kBitRate = 20, kGop = 24, kVideo = 40, kAudio = 41;
constexpr int32_t kDefaultBitRateBudget = 24576;

struct ControlSet {
  int res, fps, control, quality, bitrate, gop, video, audio;
};
// The rows are indexed by stream kind: 0 main, 1 extra, 2 combined. Rows 1 and 2 name the same
// lists and audio box and differ only in the video box, so a handler on a shared list must first
// work out which stream it serves.
constexpr ControlSet kSets[3] = {
    {1106, 1104, 1039, 1043, 1536, 1538, 1102, 1103},
    {1035, 1036, 1393, 1394, 1537, 1539, 1107, 1108},
    {1035, 1036, 1393, 1394, 1537, 1539, 1540, 1108},
};
const char* const kCodecs[9] = {"DIVX MPEG4", "MS MPEG4", "MPEG2", "MPEG1", "H.263", "MJPG", "FCC MPEG4", "H.264", ""};

uint32_t U32(const Block& b, size_t at) {
  return static_cast<uint32_t>(GetI32(b, at));
}

// Gives the index of the smallest set bit, so 0b11000 yields 3. An empty mask yields 0, and a mask
// with bits only beyond the table yields kResolutions.
int LowestBit(uint32_t mask) {
  if (mask == 0) return 0;
  for (int r = 0; r < kResolutions; ++r)
    if (mask & (1u << r)) return r;
  return kResolutions;
}

// A missing list or one without a selection reads as 0, and callers write that 0 into the record
// like a chosen value.
int Value(const QComboBox* c) {
  return c && c->currentIndex() >= 0 ? c->currentData().toInt() : 0;
}

// A value that is not in the list leaves the selection as it was; in a freshly refilled list that
// is the first entry.
void SelectValue(QComboBox* c, int v) {
  if (!c) return;
  const int i = c->findData(v);
  if (i >= 0) c->setCurrentIndex(i);
}

}  // namespace

CEncodeConfigPage::CEncodeConfigPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 130) {
  AddLabel(this, -1, "ConfigAlarm.ChannelNo", {20, 16, 90, 20});
  AddCombo(this, 1099, {114, 14, 100, 24});
  AddLabel(this, -1, "ConfigEncode.MainStream", {114, 50, 200, 20});
  AddLabel(this, -1, "ConfigEncode.ExtraStream", {420, 50, 200, 20});
  const char* rows[] = {
      "ConfigEncode.Codec",   "ConfigEncode.Resolution", "ConfigEncode.FrameRate", "ConfigEncode.BitRateControl",
      "ConfigEncode.Quality", "ConfigEncode.BitRate",    "ConfigEncode.Gop",       "ConfigEncode.Video",
      "ConfigEncode.Audio"};
  for (int i = 0; i < 9; ++i) AddLabel(this, -1, rows[i], {20, 82 + i * 34, 90, 20});
  AddCombo(this, 1105, {114, 80, 280, 24});
  AddCombo(this, 1034, {420, 80, 270, 24});
  // Only the main and extra rows are built, since the combined stream reuses the extra column's
  // lists. Its own box 1540 sits where box 1107 does: 114 + 6 x 34 = 318.
  for (int k = 0; k < 2; ++k) {
    const ControlSet& s = kSets[k];
    const int x = k == 0 ? 114 : 420;
    const int w = k == 0 ? 280 : 270;
    int y = 114;
    for (int id : {s.res, s.fps, s.control, s.quality, s.bitrate, s.gop}) {
      AddCombo(this, id, {x, y, w, 24});
      y += 34;
    }
    AddCheck(this, s.video, "", {x, y, 24, 24});
    AddCheck(this, s.audio, "", {x, y + 34, 24, 24});
  }
  AddLabel(this, 1541, "ConfigEncode.CombineEncode", {460, 318, 160, 20});
  AddCheck(this, 1540, "", {420, 318, 24, 24});
  AddLabel(this, 1542, "ConfigEncode.CombineMode", {20, 420, 90, 20});
  AddCombo(this, 1037, {114, 418, 280, 24});
  AddSaveAndUpdate(1096, 1097, [this] { Save(); });
  TranslateWindow(this);
  for (int id : {1540, 1541, 1037, 1542}) Ctl(this, id)->hide();

  // Refilling a list changes its index and fires this signal too. The filling_ test keeps such
  // changes away from the handlers, which would otherwise write half-filled lists into the records
  // and start further refills.
  auto on_list = [this](int id, void (CEncodeConfigPage::*handler)()) {
    connect(Ctl<QComboBox>(this, id), &QComboBox::currentIndexChanged, this, [this, handler] {
      if (!filling_) (this->*handler)();
    });
  };
  on_list(1099, &CEncodeConfigPage::ChannelChanged);
  on_list(1106, &CEncodeConfigPage::MainResolutionChanged);
  on_list(1035, &CEncodeConfigPage::ExtraResolutionChanged);
  on_list(1104, &CEncodeConfigPage::MainFpsChanged);
  on_list(1036, &CEncodeConfigPage::ExtraFpsChanged);
  on_list(1039, &CEncodeConfigPage::MainControlChanged);
  on_list(1393, &CEncodeConfigPage::ExtraControlChanged);
  on_list(1043, &CEncodeConfigPage::MainQualityChanged);
  on_list(1394, &CEncodeConfigPage::ExtraQualityChanged);
  on_list(1537, &CEncodeConfigPage::ExtraBitRateChanged);
  // clicked comes from the user and not from setChecked, so no filling_ test is needed. Both
  // streams are refilled because switching the extra stream changes the encode power left for the
  // main one.
  connect(Ctl<QCheckBox>(this, 1107), &QCheckBox::clicked, this, [this](bool on) {
    if (!extra_) return;
    Stream(Current(), 1)[kVideo] = on ? 1 : 0;
    FillBoth();
  });
  for (int k = 0; k < 2; ++k) {
    const int audio = kSets[k].audio, video = kSets[k].video;
    connect(Ctl<QCheckBox>(this, audio), &QCheckBox::clicked, this, [this, audio, video, k](bool on) {
      // Audio needs video: a tick made while the video box is clear is taken back before the
      // record is written.
      if (on && !Ctl<QCheckBox>(this, video)->isChecked()) Ctl<QCheckBox>(this, audio)->setChecked(false);
      if (k == 1 && !extra_) return;
      Stream(Current(), k)[kAudio] = Ctl<QCheckBox>(this, audio)->isChecked() ? 1 : 0;
    });
  }
}

// Show picks the blocks by position, so this order must match its indices. Block 68 holds 64
// channel records of 88 bytes, which makes 5632.
std::vector<BlockRead> CEncodeConfigPage::Reads() const {
  return {{18, 0, 192}, {9, 0, 144}, {68, -1, 5632}, {10, -1, 9132}, {50, -1, 792}, {54, -1, 8}};
}

void CEncodeConfigPage::Show(std::vector<Block>& blocks) {
  // Block 18 has to be in the cache before SetData runs, because SetData reads the video standard
  // from the cache at 816 + 116.
  std::copy(blocks[0].begin(), blocks[0].end(), Shell()->Cache().begin() + 816);
  SetData(blocks[1], blocks[2], blocks[3], blocks[4], blocks[5], Shell()->Cache());
}

// Returns a view into the page's own blocks, so writing through it edits what Save sends. Channel
// 2's extra stream starts at 2 x 88 + 44 = 220. A channel of videos_ or more means the "All"
// template all_, and kind 2 ignores the channel.
std::span<uint8_t> CEncodeConfigPage::Stream(int channel, int kind) {
  if (kind == 2) return std::span<uint8_t>(b50_.data(), kStream);
  uint8_t* base = channel >= videos_ ? all_.data() : b68_.data() + static_cast<size_t>(channel) * kChannelRecord;
  return std::span<uint8_t>(base + (kind == 1 ? kStream : 0), kStream);
}

// Encode power is pixels times frames per second, and a stream with video off costs nothing. CIF
// in PAL at 25 frames takes 101376 x 25 = 2534400.
int32_t CEncodeConfigPage::Power(std::span<const uint8_t> s) const {
  return s[kVideo] ? Pixels(GetI32(s, kRes), ntsc_) * GetI32(s, kFps) : 0;
}

int32_t CEncodeConfigPage::TotalPower() const {
  return GetI32(b10_, 0);
}

int32_t CEncodeConfigPage::BitRateBudget() const {
  // A device that reports 0 here gets the default budget instead of one that would rule out each
  // rate.
  const int32_t b = GetI32(b10_, 936);
  return b == 0 ? kDefaultBitRateBudget : b;
}

// Takes copies of the blocks, derives the limits from them, fills the fixed lists and then shows
// the first channel. The stream fills come last because they select values in those lists and need
// videos_, ntsc_, mf_, extra_ and combined_ to be set.
void CEncodeConfigPage::SetData(const Block& b9, const Block& b68, const Block& b10, const Block& b50, const Block& b54,
                                const Block& cache) {
  filling_ = true;
  b9_ = b9;
  b68_ = b68;
  b10_ = b10;
  b50_ = b50;
  b54_ = b54;
  info_ = cache;
  ntsc_ = GetI32(cache, 816 + 116) != 0;
  mf_ = ntsc_ ? 30 : 25;
  // The clamp to 64 keeps channel indices inside block 68 and inside the 64-entry tables of block
  // 10.
  videos_ = std::clamp(GetI32(cache, 288), 0, 64);
  audios_ = std::clamp(GetI32(cache, 316), 0, 64);
  version_ = GetText(cache, 0, 64).toStdString();
  // The page works on the video channels: "All" stands after them.
  auto* list = Ctl<QComboBox>(this, 1099);
  list->clear();
  for (int i = 0; i < videos_; ++i) list->addItem(QString::number(i + 1), i);
  // The "All" entry carries videos_ as its value, one past the last channel; current_ >= videos_
  // is the test for it throughout the page.
  list->addItem(Tr("OneClick.All"), videos_);
  Ctl(this, 1096)->setEnabled(videos_ > 0);
  if (videos_ < 1) {
    filling_ = false;
    return;
  }
  list->setCurrentIndex(0);
  // The shared lists are filled twice, for rows 1 and 2, so they must be cleared before entries
  // are added.
  for (int k = 0; k < 3; ++k) {
    const ControlSet& s = kSets[k];
    FillCombo(Ctl<QComboBox>(this, s.control), {"ConfigEncode.CBR", "ConfigEncode.VBR"}, true);
    auto* q = Ctl<QComboBox>(this, s.quality);
    q->clear();
    // Values run from 1 to 6 and serve directly as the quality argument of EncodeBitRate.
    int v = 1;
    for (const char* key : {"ConfigEncode.Worst", "ConfigEncode.Worse", "ConfigEncode.General", "ConfigEncode.Good",
                            "ConfigEncode.Better", "ConfigEncode.Best"})
      q->addItem(Tr(key), v++);
    auto* gop = Ctl<QComboBox>(this, s.gop);
    gop->clear();
    for (int g = 2; g <= 12; ++g) gop->addItem(QString::number(g), g);
  }
  extra_ = b9_[0] != 0;
  Ctl(this, 1107)->setVisible(extra_);
  Ctl(this, 1108)->setVisible(extra_);
  const bool combined_offered = b9_[1] != 0;
  // Combined encoding needs both the device flag and the version. From V1.22.R03 its box and label
  // appear; the shared lists and the mode list wait for V1.24.R03.
  if (VersionAtLeast(version_, "V1.22.R03") && combined_offered) {
    for (int id : {1540, 1541}) Ctl(this, id)->show();
    Ctl(this, 1034)->hide();
    combined_ = true;
    const bool later = VersionAtLeast(version_, "V1.24.R03");
    for (int id : {1035, 1036, 1393, 1394, 1537, 1539, 1037, 1542}) Ctl(this, id)->setVisible(later);
  } else {
    for (int id : {1540, 1541, 1037, 1542}) Ctl(this, id)->hide();
    for (int id : {1034, 1035, 1036, 1393, 1394, 1537, 1539}) Ctl(this, id)->show();
    combined_ = false;
  }
  // The user can't switch the main video off; the box just mirrors the record.
  Ctl(this, 1102)->setEnabled(false);
  auto codecs = [](QComboBox* c, uint32_t mask) {
    c->clear();
    // The entry's value is the bit number, since skipped bits make positions differ: mask 0x82
    // gives two entries with the values 1 and 7.
    for (int bit = 0; bit < 9; ++bit)
      if (mask & (1u << bit)) c->addItem(kCodecs[bit], bit);
    c->setCurrentIndex(c->count() > 0 ? 0 : -1);
  };
  codecs(Ctl<QComboBox>(this, 1105), U32(b10_, 784));
  codecs(Ctl<QComboBox>(this, 1034), extra_ ? U32(b10_, 800) : U32(b10_, 784));
  current_ = 0;
  // Cleared before the fills because StreamFill raises and drops the flag itself.
  filling_ = false;
  FillBoth();
  if (combined_) FillKind(2);
  ShowAudio();
}

// Main goes first: FillKind may raise the main resolution in the record, and the extra stream's
// mask and budget are then computed from it.
void CEncodeConfigPage::FillBoth() {
  FillKind(0);
  if (extra_) FillKind(1);
}

// Works out the power budget, bit-rate limit and resolution mask for one stream, then hands them
// to StreamFill. The combined stream has neither budget nor limit, and "All" goes to AllFill.
void CEncodeConfigPage::FillKind(int kind) {
  if (videos_ < 1) return;
  if (kind == 2) return StreamFill(2, Stream(0, 2), 0, 0, std::nullopt, 0);
  const int c = current_;
  if (c >= videos_) return AllFill(kind);
  // The budget: the total less what every other video channel's streams take.
  int64_t budget = SingleBudget(c);
  std::optional<int32_t> limit;
  if (kind == 0) {
    // Block 10 keeps one 4-byte entry per channel in three tables of 64: power caps from 8, main
    // masks from 264 and extra masks from 520. A cap of 0 means no cap.
    const int32_t cap = GetI32(b10_, 8 + 4 * static_cast<size_t>(c));
    if (cap != 0 && budget >= cap) budget = cap;
    // The bit-rate limit is what the other channels' active main streams leave. With a budget of
    // 24576 and three others at 2048, 18432 remains. Extra streams don't count.
    int64_t l = BitRateBudget();
    for (int o = 0; o < videos_; ++o)
      if (o != c && Stream(o, 0)[kVideo]) l -= GetI32(Stream(o, 0), kBitRate);
    limit = static_cast<int32_t>(l);
  }
  const uint32_t mask = U32(b10_, (kind == 0 ? 264 : 520) + 4 * static_cast<size_t>(c));
  auto s = Stream(c, kind);
  // Raises the index to the lowest one the mask permits: a stored 0 becomes 3 when bit 3 is the
  // lowest. This changes the record itself, so a later Save sends it.
  PutI32(s, kRes, std::max(GetI32(s, kRes), LowestBit(mask)));
  StreamFill(kind, s, static_cast<int32_t>(budget), 0, limit, c);
}

// Builds limits that suit the channels together: an even share of the total power, the smallest
// cap and the resolutions their masks have in common. FillKind has already ruled out videos_ being
// 0, which these divisions rely on.
void CEncodeConfigPage::AllFill(int kind) {
  int32_t budget = static_cast<int32_t>(static_cast<uint32_t>(TotalPower()) / static_cast<uint32_t>(videos_));
  uint32_t anded = ~0u;
  std::optional<int32_t> limit;
  if (kind == 0) {
    int32_t smallest = INT32_MAX;
    bool any = false;
    for (int c = 0; c < videos_; ++c) {
      const uint32_t m = U32(b10_, 264 + 4 * static_cast<size_t>(c));
      const int32_t cap = GetI32(b10_, 8 + 4 * static_cast<size_t>(c));
      // A channel that reports no mask or no cap is left out, as its 0 would otherwise wipe out
      // the common mask or the budget.
      if (m != 0 && cap != 0) {
        anded &= m;
        smallest = std::min(smallest, cap);
        any = true;
      }
    }
    if (any) budget = std::min(budget, smallest);
    limit = BitRateBudget() / videos_;
  } else {
    for (int c = 0; c < videos_; ++c)
      if (const uint32_t m = U32(b10_, 520 + 4 * static_cast<size_t>(c)); m != 0) anded &= m;
  }
  auto s = Stream(videos_, kind);
  PutI32(s, kRes, std::max(GetI32(s, kRes), LowestBit(anded)));
  const uint32_t first = U32(b10_, kind == 0 ? 264 : 520);
  // Channel 0 decides whether per-channel masks are in use; if its mask is 0, the general mask at
  // 788 applies.
  const uint32_t mask = first != 0 ? first & anded : U32(b10_, 788);
  StreamFill(kind, s, budget, mask, limit, 0);
}

// Rebuilds one stream's lists from its record and the limits given, and selects the stored values.
// A mask of 0 asks for a lookup here: first the channel's own entry, then the general one. The
// record is only read; handlers write it before calling a fill.
void CEncodeConfigPage::StreamFill(int kind, std::span<uint8_t> rec, int32_t budget, uint32_t mask,
                                   std::optional<int32_t> limit, int channel) {
  const ControlSet& set = kSets[kind];
  const bool all = current_ >= videos_;
  Fit fit;
  int64_t b = budget;
  if (kind == 0) {
    if (mask == 0) mask = U32(b10_, 264 + 4 * static_cast<size_t>(channel));
    if (mask == 0) mask = U32(b10_, 788);
    if (extra_) b -= Power(Stream(all ? videos_ : channel, 1));
    // A nonzero value marks a synchronised device, where the channels share one setting. The
    // stream then gets at most an equal part of what remains after the extra streams of the whole
    // device.
    if (GetI32(b10_, 4) != 0) {
      int64_t extras = 0;
      for (int c = 0; c < videos_ && extra_; ++c) extras += Power(Stream(c, 1));
      b = std::min<int64_t>(b, (TotalPower() - extras) / videos_);
    }
    fit = FitStream(GetI32(rec, kRes), GetI32(rec, kFps), static_cast<int32_t>(b), ntsc_, mf_);
    for (int id : {1105, 1106, 1104, 1039, 1043, 1536, 1538}) Ctl(this, id)->setEnabled(rec[kVideo] != 0);
  } else if (kind == 1) {
    if (mask == 0) mask = U32(b10_, 520 + 4 * static_cast<size_t>(channel));
    if (mask == 0) mask = U32(b10_, 788);
    const int main_res = GetI32(Stream(all ? videos_ : channel, 0), kRes);
    // The table at 940 has 32 entries per channel, one for each main resolution, so an index
    // outside 0 to 31 would read another channel's entry. 64 x 32 x 4 bytes end exactly at 9132,
    // the block's size. An entry of 0 sets no restriction.
    if (main_res >= 0 && main_res < 32) {
      const uint32_t allowed = U32(b10_, 940 + (static_cast<size_t>(channel) * 32 + static_cast<size_t>(main_res)) * 4);
      if (allowed != 0) mask &= allowed;
    }
    mask &= ResolutionRow(main_res).extra_mask;
    b -= Power(Stream(all ? videos_ : channel, 0));
    if (GetI32(b10_, 4) != 0) {
      int64_t mains = 0;
      for (int c = 0; c < videos_; ++c) mains += Power(Stream(c, 0));
      b = std::min<int64_t>(b, (TotalPower() - mains) / videos_);
    }
    fit = FitStream(GetI32(rec, kRes), GetI32(rec, kFps), static_cast<int32_t>(b), ntsc_, mf_);
    for (int id : {1034, 1035, 1036, 1393, 1394, 1537, 1539}) Ctl(this, id)->setEnabled(rec[kVideo] != 0);
  } else {
    // The combined stream isn't charged against encode power: it may use the full frame rate and
    // sizes up to the pixel count of row 0.
    mask = U32(b10_, 868);
    if (mask == 0) mask = U32(b10_, 788);
    fit.ceiling = true;
    fit.resolution = 0;
    fit.fps = mf_;
    for (int id : {1035, 1036, 1393, 1394, 1537, 1539}) Ctl(this, id)->setEnabled(rec[kVideo] != 0);
  }
  filling_ = true;
  auto* res = Ctl<QComboBox>(this, set.res);
  res->clear();
  if (fit.ceiling) {
    const int32_t top = Pixels(fit.resolution, ntsc_);
    // Sizes are compared by pixel count, not by index, because the table isn't sorted by size.
    for (int r = 0; r < kResolutions; ++r)
      if ((mask & (1u << r)) && Pixels(r, ntsc_) <= top)
        res->addItem(ntsc_ ? ResolutionRow(r).name_ntsc : ResolutionRow(r).name_pal, r);
  }
  SelectValue(res, GetI32(rec, kRes));
  auto* fps = Ctl<QComboBox>(this, set.fps);
  fps->clear();
  if (fit.ceiling)
    for (int f = 1; f <= fit.fps; ++f) fps->addItem(QString::number(f), f);
  SelectValue(fps, std::min(GetI32(rec, kFps), fit.fps));
  SelectValue(Ctl<QComboBox>(this, set.control), GetI32(rec, kControl));
  SelectValue(Ctl<QComboBox>(this, set.quality), GetI32(rec, kQuality));
  SelectValue(Ctl<QComboBox>(this, set.gop), GetI32(rec, kGop));
  // The rates are computed for the frame rate the stream can really have, not for a higher one
  // left in the record.
  const int f = std::min({GetI32(rec, kFps), fit.fps, mf_});
  const int g = GetI32(rec, kGop);
  const int r = GetI32(rec, kRes);
  auto* rate = Ctl<QComboBox>(this, set.bitrate);
  rate->clear();
  // The limit compares unsigned: a limit the other channels already overran skips nothing.
  auto above = [&](int32_t v) { return limit && static_cast<uint32_t>(v) > static_cast<uint32_t>(*limit); };
  // Offers one rate for each quality step, leaving out those above the limit.
  for (int q = 1; q <= kQualities; ++q) {
    const int32_t v = EncodeBitRate(r, q, f, g, mf_);
    if (!above(v)) rate->addItem(QString::number(v), v);
  }
  const bool vbr = GetI32(rec, kControl) == 1;
  // With variable control the quality fixes the rate; with constant control the stored rate
  // counts.
  int32_t target = vbr ? EncodeBitRate(r, GetI32(rec, kQuality), f, g, mf_) : GetI32(rec, kBitRate);
  if (limit && static_cast<uint32_t>(*limit) < static_cast<uint32_t>(target)) target = *limit;
  if (vbr && !limit) {
    SelectValue(rate, target);
  } else if (rate->count() > 0) {
    // Picks the first rate that reaches the target, or the last one if none does. For D1 at full
    // frame rate a target of 900 selects 1024; if 900 is also the limit, the list ends at 768 and
    // that is taken.
    int pick = rate->count() - 1;
    for (int i = 0; i < rate->count(); ++i)
      if (rate->itemData(i).toInt() >= target) {
        pick = i;
        break;
      }
    rate->setCurrentIndex(pick);
  }
  const bool video = rec[kVideo] != 0;
  Ctl<QCheckBox>(this, set.video)->setChecked(video);
  Ctl<QCheckBox>(this, set.audio)->setChecked(rec[kAudio] != 0 && video);
  // Just one of the two is open to the user: the rate under constant control, the quality under
  // variable control.
  rate->setEnabled(!vbr && video);
  Ctl(this, set.quality)->setEnabled(vbr && video);
  if (kind == 2) {
    SelectValue(Ctl<QComboBox>(this, 1037), GetI32(b54_, 0));
    Ctl(this, 1037)->setEnabled(video);
  }
  // Dropped unconditionally, so a caller that raised filling_ itself is unguarded after this call.
  filling_ = false;
}

// The reverse of StreamFill: copies the controls into the record. The gop lists have no handler,
// so their choice reaches the record only here.
void CEncodeConfigPage::ReadStream(int kind, std::span<uint8_t> rec) {
  const ControlSet& set = kSets[kind];
  PutI32(rec, kRes, Value(Ctl<QComboBox>(this, set.res)));
  PutI32(rec, kFps, Value(Ctl<QComboBox>(this, set.fps)));
  PutI32(rec, kControl, Value(Ctl<QComboBox>(this, set.control)));
  PutI32(rec, kQuality, Value(Ctl<QComboBox>(this, set.quality)));
  PutI32(rec, kBitRate, Value(Ctl<QComboBox>(this, set.bitrate)));
  PutI32(rec, kGop, Value(Ctl<QComboBox>(this, set.gop)));
  rec[kVideo] = Ctl<QCheckBox>(this, set.video)->isChecked() ? 1 : 0;
  rec[kAudio] = Ctl<QCheckBox>(this, set.audio)->isChecked() ? 1 : 0;
}

void CEncodeConfigPage::StoreChannel(int channel) {
  ReadStream(0, Stream(channel, 0));
  if (extra_) ReadStream(1, Stream(channel, 1));
}

void CEncodeConfigPage::ShowAudio() {
  // With equal counts each channel has audio, so visibility stays as SetData left it.
  if (audios_ == videos_) return;
  const bool shown = current_ < audios_;
  Ctl(this, 1103)->setVisible(shown);
  if (extra_) Ctl(this, 1108)->setVisible(shown && !combined_);
}

void CEncodeConfigPage::ChannelChanged() {
  const int c = Value(Ctl<QComboBox>(this, 1099));
  if (c == videos_) {
    // "All" starts from a copy of the first channel's record. Edits made there stay in all_; Save
    // spreads them over the channels only while "All" is still selected.
    std::copy_n(b68_.begin(), kChannelRecord, all_.begin());
  } else if (current_ == videos_) {
    StoreChannel(videos_);
  } else if (c != current_) {
    // The lists still show the old channel at this point, so they must be stored before FillBoth
    // refills them for the new one.
    StoreChannel(current_);
  }
  current_ = c;
  FillBoth();
  ShowAudio();
}

// What the total leaves for this channel's two streams together; callers subtract the sibling
// stream themselves. With a total of 10137600 and three others at CIF, 25 frames in PAL, 2534400
// remains.
int32_t CEncodeConfigPage::SingleBudget(int channel) {
  int64_t budget = TotalPower();
  for (int o = 0; o < videos_; ++o) {
    if (o == channel) continue;
    budget -= Power(Stream(o, 0));
    if (extra_) budget -= Power(Stream(o, 1));
  }
  return static_cast<int32_t>(budget);
}

// Writes the chosen resolution with a frame rate the budget can carry and a matching bit rate; the
// caller refills the lists. A PAL budget of 5000000 at D1 gives 5000000 / 405504 = 12, so 25
// frames drop to 12.
void CEncodeConfigPage::ResolutionRecalc(int kind, int32_t budget) {
  const ControlSet& set = kSets[kind];
  auto rec = Stream(current_, kind);
  const int r = Value(Ctl<QComboBox>(this, set.res));
  int f = Value(Ctl<QComboBox>(this, set.fps));
  const int q = Value(Ctl<QComboBox>(this, set.quality));
  const uint32_t p = static_cast<uint32_t>(Pixels(r, ntsc_));
  const int ceiling =
      kind == 2
          ? mf_
          : static_cast<int>(std::min<uint32_t>(p ? static_cast<uint32_t>(budget) / p : 0, static_cast<uint32_t>(mf_)));
  f = std::min(f, ceiling);
  PutI32(rec, kRes, r);
  PutI32(rec, kFps, f);
  PutI32(rec, kBitRate, EncodeBitRate(r, q, f, GetI32(rec, kGop), mf_));
}

void CEncodeConfigPage::ResolutionChanged(int kind) {
  const int other = kind == 0 ? 1 : 0;
  if (current_ >= videos_) {
    const int32_t share = static_cast<int32_t>(static_cast<uint32_t>(TotalPower()) / static_cast<uint32_t>(videos_));
    const int32_t taken = (kind == 0 && !extra_) ? 0 : Power(Stream(videos_, other));
    // The sibling uses up the share exactly, so no recalculation is made.
    if (share == taken) {
      Ctl<QCheckBox>(this, 1107)->setChecked(false);
      return;
    }
    ResolutionRecalc(kind, share - taken);
    FillBoth();
    return;
  }
  int32_t b = 0;
  if (GetI32(b10_, 4) != 0) {
    int64_t others = 0;
    for (int c = 0; c < videos_; ++c)
      if (kind == 1 || extra_) others += Power(Stream(c, other));
    b = static_cast<int32_t>((TotalPower() - others) / videos_);
  } else {
    b = SingleBudget(current_);
    const ControlSet& o = kSets[other];
    // The sibling's cost is taken from its controls here, not from its record.
    if ((kind == 1 || extra_) && Ctl<QCheckBox>(this, o.video)->isChecked())
      b -= Pixels(Value(Ctl<QComboBox>(this, o.res)), ntsc_) * Value(Ctl<QComboBox>(this, o.fps));
  }
  ResolutionRecalc(kind, b);
  if (GetI32(b10_, 4) != 0) {
    // Synchronised devices: every video channel takes the new resolution and frame rate.
    const auto src = Stream(current_, kind);
    for (int c = 0; c < videos_; ++c) {
      if (c == current_) continue;
      // Only resolution and frame rate are passed on; the other channels keep their own bit rates.
      PutI32(Stream(c, kind), kRes, GetI32(src, kRes));
      PutI32(Stream(c, kind), kFps, GetI32(src, kFps));
    }
  }
  FillBoth();
}

void CEncodeConfigPage::MainResolutionChanged() {
  ResolutionChanged(0);
}

void CEncodeConfigPage::ExtraResolutionChanged() {
  // The lists are shared, so the extra stream takes precedence and the combined one is served only
  // without it.
  if (extra_) return ResolutionChanged(1);
  if (!combined_) return;
  ResolutionRecalc(2, INT32_MAX);
  FillKind(2);
}

void CEncodeConfigPage::FpsChanged(int kind) {
  const ControlSet& set = kSets[kind];
  auto rec = Stream(current_, kind);
  const int nf = Value(Ctl<QComboBox>(this, set.fps));
  const int of = GetI32(rec, kFps);
  const int r = Value(Ctl<QComboBox>(this, set.res));
  const int q = Value(Ctl<QComboBox>(this, set.quality));
  const int g = Value(Ctl<QComboBox>(this, set.gop));
  if (Value(Ctl<QComboBox>(this, set.control)) == 1) {
    // Variable control recomputes the rate from the table.
    PutI32(rec, kBitRate, EncodeBitRate(r, q, nf, GetI32(rec, kGop), mf_));
  } else if (of * g + 9 != 0 && g * mf_ + 9 != 0) {
    // Scales the stored rate up to the full frame rate, then down to the new one, by the formula
    // of EncodeBitRate. At 1024, gop 10 and 25 of 25 frames, a change to 10 gives 1024 x 109 / 259
    // = 430.
    int32_t br = GetI32(rec, kBitRate) * (g * mf_ + 9) / (of * g + 9);
    br = br * (nf * g + 9) / (g * mf_ + 9);
    PutI32(rec, kBitRate, br);
  }
  PutI32(rec, kFps, nf);
  if (kind == 2) return FillKind(2);
  FillBoth();
}

void CEncodeConfigPage::MainFpsChanged() {
  FpsChanged(0);
}

void CEncodeConfigPage::ExtraFpsChanged() {
  if (extra_) return FpsChanged(1);
  if (combined_) FpsChanged(2);
}

void CEncodeConfigPage::ControlChanged(int kind) {
  const ControlSet& set = kSets[kind];
  auto rec = Stream(current_, kind);
  PutI32(rec, kControl, Value(Ctl<QComboBox>(this, set.control)));
  // Either mode restarts from the table's rate for the present choices. The refill then swaps
  // which of rate and quality is enabled; the sibling needs none, since control doesn't affect
  // power.
  PutI32(rec, kBitRate,
         EncodeBitRate(Value(Ctl<QComboBox>(this, set.res)), Value(Ctl<QComboBox>(this, set.quality)),
                       std::min(Value(Ctl<QComboBox>(this, set.fps)), mf_), Value(Ctl<QComboBox>(this, set.gop)), mf_));
  FillKind(kind);
}

void CEncodeConfigPage::MainControlChanged() {
  ControlChanged(0);
}

void CEncodeConfigPage::ExtraControlChanged() {
  if (extra_) return ControlChanged(1);
  if (combined_) ControlChanged(2);
}

void CEncodeConfigPage::QualityChanged(int kind) {
  const ControlSet& set = kSets[kind];
  auto rec = Stream(current_, kind);
  const int q = Value(Ctl<QComboBox>(this, set.quality));
  const int32_t br =
      EncodeBitRate(Value(Ctl<QComboBox>(this, set.res)), q, std::min(Value(Ctl<QComboBox>(this, set.fps)), mf_),
                    Value(Ctl<QComboBox>(this, set.gop)), mf_);
  PutI32(rec, kQuality, q);
  PutI32(rec, kBitRate, br);
  // No refill is needed, as quality changes neither power nor the offered rates. The guard stops
  // the selection from calling ExtraBitRateChanged.
  filling_ = true;
  SelectValue(Ctl<QComboBox>(this, set.bitrate), br);
  filling_ = false;
}

void CEncodeConfigPage::MainQualityChanged() {
  QualityChanged(0);
}

void CEncodeConfigPage::ExtraQualityChanged() {
  QualityChanged(extra_ ? 1 : 2);
}

void CEncodeConfigPage::ExtraBitRateChanged() {
  PutI32(Stream(current_, extra_ ? 1 : 2), kBitRate, Value(Ctl<QComboBox>(this, 1537)));
}

void CEncodeConfigPage::Clear() {
  SetRead(false);
  // Without the guard, emptying the channel list would run ChannelChanged, which could store blank
  // controls into a record.
  filling_ = true;
  for (const ControlSet& s : kSets) {
    for (int id : {s.res, s.fps, s.control, s.quality, s.bitrate, s.gop}) Ctl<QComboBox>(this, id)->clear();
    for (int id : {s.video, s.audio}) Ctl<QCheckBox>(this, id)->setChecked(false);
  }
  for (int id : {1099, 1105, 1034}) Ctl<QComboBox>(this, id)->clear();
  filling_ = false;
}

void CEncodeConfigPage::Save() {
  if (!CheckRead()) return;
  const LONG login = Shell()->LoginId();
  auto* list = Ctl<QComboBox>(this, 1099);
  if (login <= 0 || list->currentIndex() < 0 || videos_ < 1) return;
  if (current_ >= videos_) {
    StoreChannel(videos_);
    // The template replaces both stream records of each video channel; records beyond videos_ stay
    // as read.
    for (int c = 0; c < videos_; ++c)
      std::copy_n(all_.begin(), kChannelRecord,
                  b68_.begin() + static_cast<long>(static_cast<size_t>(c) * kChannelRecord));
  } else {
    StoreChannel(current_);
  }
  if (combined_) {
    auto rec = Stream(0, 2);
    ReadStream(2, rec);
    // The audio box is shared with the extra stream, so its state is not carried into the combined
    // record.
    rec[kAudio] = 0;
    PutI32(b54_, 0, Value(Ctl<QComboBox>(this, 1037)));
  }
  SaveOutcome outcome;
  Shell()->Exchange([&] {
    // The blocks go out in order and a failed write ends the sequence: if block 50 fails, 68 has
    // already been sent and 54 is not.
    if (!outcome.Add(NetSdkSetConfig(login, 68, -1, b68_.data(), 5632, kExchangeWait))) return;
    if (!outcome.Add(NetSdkSetConfig(login, 50, -1, b50_.data(), 792, kExchangeWait))) return;
    outcome.Add(NetSdkSetConfig(login, 54, -1, b54_.data(), 8, kExchangeWait));
  });
  Shell()->ReportSave(outcome);
}

}  // namespace marlin
