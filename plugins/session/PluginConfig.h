#pragma once
// The configuration operations of both plug-in sessions (the client's and the discovery library's):
// OSD, network, compression, colour and show strings, get and set, and the talk's start. One body
// per operation, over the session's binding (its record read and write and the plug-in's entries)
// and the rules that tell the two libraries apart. Each session keeps a one-line adapter per
// operation from its own signature to the call here; a change of an operation is made here once.
//
// Setters read the whole record, change their fields and write it back (0 when the read fails);
// getters fill their outputs only from a whole record. A make whose configuration is answered
// (Answered) gets true (1) from the OSD, network, compression and show-string operations with no
// call and every output left as the caller set it.
//
// Where the two libraries differ, each difference is a field of TLibraryRules and the two rows
// kClientRules and kDiscoveryRules below are the table to read against the libraries' contracts.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "plugins/common/PluginInterface.h"
#include "plugins/session/PluginRecords.h"

namespace corvel::session::plugin {

// How a read record counts as whole: at least its size came back, or exactly its size.
enum class TWholeRead : uint8_t { AtLeast, Exactly };

// The scale of the 4097 colour record's words (0..255, the panel's 50 written -1).
enum class TScale4097 : uint8_t {
  Plain,    // v * 255 / 100 out, w * 100 / 255 back
  Clamped,  // both ways kept within the device's 0..255, a -1 read back as 50
};

struct TLibraryRules {
  TWholeRead WholeRead;
  bool SizeWordBeforeRead;  // the OSD and colour records carry their size in their first word before the read
  bool WriteBySizeWord;     // the OSD and colour records go back with the length their size word says
  uint16_t ShowMask;        // the bits of a text's show word written
  bool ShownAsOne;          // a text read back is shown as 1 (else the device's show word)
  bool ShowSetNeedsLogin;   // SetShowString fails without a login (else it calls with the handle as it is)
  bool EntryLowByte;        // the plug-in's direct record entries answer by their low byte (else non-zero)
  TScale4097 Scale4097;
};

// The table of the two libraries' differences.
inline constexpr TLibraryRules kClientRules{.WholeRead = TWholeRead::AtLeast,
                                            .SizeWordBeforeRead = true,
                                            .WriteBySizeWord = false,
                                            .ShowMask = 0xFFFF,
                                            .ShownAsOne = false,
                                            .ShowSetNeedsLogin = true,
                                            .EntryLowByte = false,
                                            .Scale4097 = TScale4097::Plain};
inline constexpr TLibraryRules kDiscoveryRules{.WholeRead = TWholeRead::Exactly,
                                               .SizeWordBeforeRead = false,
                                               .WriteBySizeWord = true,
                                               .ShowMask = 0x7F,
                                               .ShownAsOne = true,
                                               .ShowSetNeedsLogin = false,
                                               .EntryLowByte = true,
                                               .Scale4097 = TScale4097::Clamped};

// Where a make keeps its colour.
enum class TColourRecord : uint8_t {
  Records,     // written in the channel record (3, bytes 208..211), read from the colour record (4, 56..59)
  Record4097,  // four 32-bit words in command 4097: brightness, saturation, contrast, hue
  Record84,    // command 84 (120 bytes), the four values as 32-bit words at 28 (the client's XM form)
  Record1008,  // command 1008 (28 bytes) read, bytes 5..8 changed, written back whole
};

// What a make's row says of its configuration.
struct TMakeRules {
  bool Answered = false;
  TColourRecord Colour = TColourRecord::Records;
};

// The plug-in entries the operations call directly.
struct TEntries {
  TPluginGetDVRConfigFn GetDVRConfig = nullptr;
  TPluginSetDVRConfigFn SetDVRConfig = nullptr;
  TPluginVoiceComStartFn VoiceComStart = nullptr;
  TPluginSetVoiceComVolumeFn SetVoiceComVolume = nullptr;
};
// Either library's entry set (the two spell the same fields).
template <class Api>
TEntries EntriesOf(const Api& api) {
  return {api.GetDVRConfig, api.SetDVRConfig, api.VoiceComStart, api.SetVoiceComVolume};
}

// A session's binding: its record read (the bytes read, or -1) and write (non-zero when done),
// the plug-in's entries and the login they are called with.
struct TBinding {
  std::function<int(int channel, int command, void* record, int size)> Read;
  std::function<int(int channel, int command, void* record, int size)> Write;
  TEntries Entries;
  int32_t Login = 0;
  bool LoggedIn = false;
};

// The texts of either library's show-string list (fields Show, Text, X, Y), the first count.
template <class Text>
std::vector<TShowEntry> ShowEntriesOf(std::span<const Text> texts, int count) {
  std::vector<TShowEntry> entries;
  for (const Text& t : texts.first(std::min(texts.size(), static_cast<size_t>(std::max(count, 0)))))
    entries.push_back({t.Show, t.X, t.Y, t.Text});
  return entries;
}

class TPluginConfig {
 public:
  TPluginConfig(TBinding binding, const TLibraryRules& library, TMakeRules make)
      : io_(std::move(binding)), library_(library), make_(make) {}

  int SetOsd(int channel, const TChannelOsd& osd) const;
  // type and week are always 0.
  bool GetOsd(int channel, int& show, int& x, int& y, int& type, int& attributes, int& week) const;
  int SetNet(int channel, const TNetAddress& address) const;
  bool GetNet(int channel, std::string& ip, uint16_t& port, std::string& mask, std::string& ipServer,
              std::string& gateway) const;
  int SetCompression(int channel, const TCompression& compression) const;
  bool GetCompression(int channel, int& quality, int& streamType, int& resolution, int& frameRate, int& bitrateType,
                      int& bitrate) const;
  int SetColour(int channel, const TColour& colour) const;
  bool GetColour(int channel, int& brightness, int& contrast, int& saturation, int& hue) const;
  // The plug-in's answer to the record of the first four shown texts (1 when answered).
  int SetShowString(int channel, std::span<const TShowEntry> texts) const;
  // The shown texts of a whole record go to give, which stores what it has room for and says how
  // many; count becomes that (0 with no texts when the read fails). Answered: nothing is given.
  bool GetShowString(int channel, int& count, const std::function<int(std::vector<TShowEntry>&)>& give) const;

 private:
  bool Whole(int channel, int command, std::vector<uint8_t>& record) const;
  int Write(int channel, int command, std::vector<uint8_t>& record, bool bySizeWord) const;
  bool EntryAnswered(LONG result) const;
  LONG EntryGet(int channel, int command, void* record, LONG size) const;

  TBinding io_;
  TLibraryRules library_;
  TMakeRules make_;
};

// The talk's start: none without a login (the handle then 0), the running one kept; a new one at
// full volume. Started says a new talk began (its last-sent time is then cleared by the session).
struct TTalkStart {
  int32_t Handle = 0;
  bool Started = false;
};
TTalkStart StartTalk(const TEntries& entries, bool loggedIn, int32_t login, int32_t current, void* callback,
                     intptr_t user);

// The colour conversions: program 0..100 <-> device 0..255 (-1 is the 4097 record's 50).
int32_t ColourTo4097(int value, TScale4097 scale);
int ColourFrom4097(int32_t device, TScale4097 scale);
uint8_t ColourTo1008(int value);
int ColourFrom1008(uint8_t device);

}  // namespace corvel::session::plugin
