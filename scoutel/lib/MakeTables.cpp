/*
 * Says which functions are bound from each make's plug-in library and where that library is found.
 * The row lists are put together from shared groups (file, PTZ, session, alarm, search) plus the
 * entries one make adds, each marked required or optional. A TMakeTable ties such a list to the
 * unit name, the file name, the prefix and an optional sub-folder. MakeLoaders then holds one
 * TMakeLibrary on each table, and the policy rows reach it through the accessors in the header. A
 * row list, its table and the policy of the same make have to agree on which entries exist.
 */
#include "scoutel/lib/MakeTables.h"

#include <iterator>

namespace scoutel {
namespace {

// LCDVRsdk (makes 3, 8, 9): the 40 and the search entries.
constexpr TEntryRow kLCRows[] = {SCOUTEL_COMMON_ROWS, SCOUTEL_SEARCH_ROWS};
// HXDVRsdk (10, 15): as LC, and SetVideoParam.
constexpr TEntryRow kHXRows[] = {SCOUTEL_COMMON_ROWS, SCOUTEL_SEARCH_ROWS, SCOUTEL_OPTIONAL(SetVideoParam)};
// HBDVRsdk (2): the search entries and eight decoder entries, DecoderCleanup looked up twice.
constexpr TEntryRow kHBRows[] = {
    SCOUTEL_COMMON_ROWS,
    SCOUTEL_SEARCH_ROWS,
    SCOUTEL_OPTIONAL(DecoderOpen),
    SCOUTEL_OPTIONAL(DecoderClose),
    SCOUTEL_OPTIONAL(DecoderInputData),
    SCOUTEL_OPTIONAL(DecoderSetConfig),
    SCOUTEL_OPTIONAL(DecoderCleanup),
    SCOUTEL_OPTIONAL(DecoderLogout),
    SCOUTEL_OPTIONAL(DecoderLogin),
    SCOUTEL_OPTIONAL(DecoderStartup),
    SCOUTEL_OPTIONAL(DecoderCleanup),
};
// HHDVRsdk (4): four decoder entries required.
constexpr TEntryRow kHHRows[] = {
    SCOUTEL_COMMON_ROWS,
    SCOUTEL_REQUIRED(DecoderOpen),
    SCOUTEL_REQUIRED(DecoderClose),
    SCOUTEL_REQUIRED(DecoderInputData),
    SCOUTEL_REQUIRED(DecoderSetConfig),
    SCOUTEL_SEARCH_ROWS,
};
// JBDVRsdk (11, 29), WWADVRsdk (13), TPSDVRsdk (16), DLKDVRsdk (20), IPNCDVRsdk (19), TMCDVRsdk
// (21), QVDVRsdk (22), ABDVRsdk (26), BSTDVRsdk (30), APLDVRsdk (31): the 40 and the search.
constexpr const TEntryRow (&kJBRows)[46] = kLCRows;
// GRTDVRsdk (14): three decoder entries required, DecoderSetConfig optional.
constexpr TEntryRow kGRTRows[] = {
    SCOUTEL_COMMON_ROWS,
    SCOUTEL_REQUIRED(DecoderOpen),
    SCOUTEL_REQUIRED(DecoderClose),
    SCOUTEL_REQUIRED(DecoderInputData),
    SCOUTEL_OPTIONAL(DecoderSetConfig),
    SCOUTEL_SEARCH_ROWS,
};
// TDDVRsdk (7): the playback extras optional, after FilePlayGetTotalTime.
constexpr TEntryRow kTDRows[] = {
    SCOUTEL_FILE_ROWS,    SCOUTEL_PLAYBACK_OPTIONAL_ROWS,   SCOUTEL_PTZ_ROWS,
    SCOUTEL_SESSION_ROWS, SCOUTEL_REQUIRED(GetChannelName), SCOUTEL_ALARM_ROWS,
    SCOUTEL_SEARCH_ROWS,
};
// GSDVRsdk (23) and HWDVRsdk (27): the 40 only.
constexpr TEntryRow kGSRows[] = {SCOUTEL_COMMON_ROWS};
// AntsDVRsdk (25): FilePlayControl and FilePlayCapturePicture required.
constexpr TEntryRow kAntsRows[] = {
    SCOUTEL_FILE_ROWS,
    SCOUTEL_REQUIRED(FilePlayControl),
    SCOUTEL_REQUIRED(FilePlayCapturePicture),
    SCOUTEL_PTZ_ROWS,
    SCOUTEL_SESSION_ROWS,
    SCOUTEL_REQUIRED(GetChannelName),
    SCOUTEL_ALARM_ROWS,
    SCOUTEL_SEARCH_ROWS,
};
// TADVRsdk (28): three playback entries required, the rest optional, and the transparent channel.
constexpr TEntryRow kTARows[] = {
    SCOUTEL_FILE_ROWS,
    SCOUTEL_REQUIRED(FilePlayControl),
    SCOUTEL_REQUIRED(FilePlayCapturePicture),
    SCOUTEL_REQUIRED(FilePlayByTime),
    SCOUTEL_OPTIONAL(GetFileByTime),
    SCOUTEL_OPTIONAL(GetFileDownloadPos),
    SCOUTEL_OPTIONAL(StopDownload),
    SCOUTEL_PTZ_ROWS,
    SCOUTEL_SESSION_ROWS,
    SCOUTEL_REQUIRED(GetChannelName),
    SCOUTEL_ALARM_ROWS,
    SCOUTEL_SEARCH_ROWS,
    SCOUTEL_OPTIONAL(DecoderOpen),
    SCOUTEL_OPTIONAL(DecoderClose),
    SCOUTEL_OPTIONAL(DecoderInputData),
    SCOUTEL_OPTIONAL(DecoderSetConfig),
    SCOUTEL_OPTIONAL(TransparentChannelClose),
    SCOUTEL_OPTIONAL(TransparentChannelWrite),
    SCOUTEL_OPTIONAL(TransparentChannelOpen),
};
// HYDVRsdk (34): the DH order with the extended PTZ entries; no GetChannelName.
constexpr TEntryRow kHYRows[] = {
    SCOUTEL_FILE_ROWS,
    SCOUTEL_PLAYBACK_OPTIONAL_ROWS,
    SCOUTEL_REQUIRED(PTZControl),
    SCOUTEL_OPTIONAL(PTZControlEx),
    SCOUTEL_REQUIRED(PTZStopControl),
    SCOUTEL_OPTIONAL(PTZStopControlEx),
    SCOUTEL_SESSION_ROWS,
    SCOUTEL_ALARM_ROWS,
    SCOUTEL_SEARCH_ROWS,
};
// CSDVRsdk (35): three decoder entries required, bound after SetTimer.
constexpr TEntryRow kCSRows[] = {
    SCOUTEL_COMMON_ROWS,
    SCOUTEL_REQUIRED(DecoderOpen),
    SCOUTEL_REQUIRED(DecoderClose),
    SCOUTEL_REQUIRED(DecoderInputData),
    SCOUTEL_SEARCH_ROWS,
};

// Pins the row counts, so that a change to a shared group or to one list stops the build until the
// number is looked at again. The numbers follow from the pieces: 40 common and 6 search rows make
// 46, SetVideoParam makes HX 47, and nine decoder rows make HB 55, DecoderCleanup counting twice.
// HY is TD's 52 less GetChannelName plus two extended PTZ rows, so 53. kJBRows is left out because
// its type already fixes 46.
static_assert(std::size(kLCRows) == 46 && std::size(kHXRows) == 47 && std::size(kHBRows) == 55 &&
              std::size(kHHRows) == 50 && std::size(kGRTRows) == 50 && std::size(kTDRows) == 52 &&
              std::size(kGSRows) == 40 && std::size(kAntsRows) == 48 && std::size(kTARows) == 59 &&
              std::size(kHYRows) == 53 && std::size(kCSRows) == 49);

}  // namespace

// Unit, file, prefix, sub-folder tried first, rows.
const TMakeTable LCEntryTable = {"LCDVRsdk", "LCPlugin.dll", "LAN_", nullptr, kLCRows};
// The extra SetVideoParam row is optional: TPluginDVR::SetVideoParam tests the entry and answers
// -1 when it is absent.
const TMakeTable HXEntryTable = {"HXDVRsdk", "HXPlugin.dll", "HXIPC_", nullptr, kHXRows};
const TMakeTable HBEntryTable = {"HBDVRsdk", "HBPlugin.dll", "HBDVR_", nullptr, kHBRows};
const TMakeTable HHEntryTable = {"HHDVRsdk", "HHPlugin.dll", "HHDVR_", nullptr, kHHRows};
const TMakeTable JBEntryTable = {"JBDVRsdk", "JBPlugin.dll", "JBDVS_", nullptr, kJBRows};
const TMakeTable GRTEntryTable = {"GRTDVRsdk", "GRTPlugin.dll", "GRT_", nullptr, kGRTRows};
// Shares the 46 rows of LC, so a row added to kLCRows for LC's sake would also be looked up here
// and in the other tables on kJBRows.
const TMakeTable WWAEntryTable = {"WWADVRsdk", "WWAPlugin.dll", "WWA_", "SDKs/WWA", kJBRows};
const TMakeTable TPSEntryTable = {"TPSDVRsdk", "TPSPlugin.dll", "TPS_", nullptr, kJBRows};
const TMakeTable DLKEntryTable = {"DLKDVRsdk", "DLKPlugin.dll", "DLK_", "SDKs/Dlink", kJBRows};
const TMakeTable IPNCEntryTable = {"IPNCDVRsdk", "IPNCPlugin.dll", "IPNC_", nullptr, kJBRows};
const TMakeTable TMCEntryTable = {"TMCDVRsdk", "TMCPlugin.dll", "TMC_", nullptr, kJBRows};
const TMakeTable QVEntryTable = {"QVDVRsdk", "QVPlugin.dll", "QVIPC_", nullptr, kJBRows};
const TMakeTable TDEntryTable = {"TDDVRsdk", "TDPlugin.dll", "TD_", nullptr, kTDRows};
// These rows hold no search entries. The GS and HW policies set Searches to false to match, so the
// session's search methods return 0 before they look at an entry.
const TMakeTable GSEntryTable = {"GSDVRsdk", "GSPlugin.dll", "GS_", nullptr, kGSRows};
const TMakeTable AntsEntryTable = {"AntsDVRsdk", "AntsPlugin.dll", "ANTS_", nullptr, kAntsRows};
const TMakeTable ABEntryTable = {"ABDVRsdk", "ABPlugin.dll", "AB_", "SDKs/ABV", kJBRows};
const TMakeTable HWEntryTable = {"HWDVRsdk", "HWPlugin.dll", "HW_", "SDKs/HWV", kGSRows};
const TMakeTable TAEntryTable = {"TADVRsdk", "TAPlugin.dll", "TA_", nullptr, kTARows};
const TMakeTable BSTEntryTable = {"BSTDVRsdk", "BSTPlugin.dll", "BST_", nullptr, kJBRows};
const TMakeTable APLEntryTable = {"APLDVRsdk", "APLPlugin.dll", "APL_", nullptr, kJBRows};
// With no GetChannelName row, names must come from elsewhere: the HY policy sets
// TNameSource::Config3, which reads them from the channel records.
const TMakeTable HYEntryTable = {"HYDVRsdk", "HYPlugin.dll", "HY_", nullptr, kHYRows};
const TMakeTable CSEntryTable = {"CSDVRsdk", "CSPlugin.dll", "CSDVR_", nullptr, kCSRows};

// constinit makes the build fail if a loader ever needs code to run at load. The loaders are
// therefore complete before any dynamic initialisation, and a class descriptor or policy row may
// refer to them whatever the order of the units.
constinit TMakeLoaders MakeLoaders;

}  // namespace scoutel
