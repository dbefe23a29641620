#pragma once
// The update check's services: the update list fetched from the update server and read into one
// offer, and the comparison of version texts. UI-free; any thread (FetchUpdateInfo blocks on the
// network: call it off the GUI thread).
//
// The update list is an XML text of at most 4096 bytes: a root holding ITEM with the attributes
// FILESIZE, FILENAME, VER, REQVER, UPDATETIME (a day number, ',' or '.' as decimal mark), MEMO and
// MD5, and the children INFO (Chinese description) and INFO_ENG (English), each holding one child
// element per line. It is fetched through Webfetch (HTTP, or HTTPS with the server's certificate
// checked); the MD5 comes from the same list and proves nothing of the package by itself: checking
// the package is the updater's job.

#include <cstdint>
#include <string>

#include "compat/datetime.h"

namespace corvel {

struct TSoftUpdateInfo {
  uint32_t FILESIZE = 0;
  std::string FILENAME;
  std::string VER;
  std::string REQVER;
  compat::TDateTime UPDATETIME = 0;
  std::string MEMO;
  std::string MD5;
  std::string Info;  // the description's lines in the chosen language, joined by CR LF
};

// The size of the answer buffer: a longer answer is a failed fetch.
inline constexpr int32_t kUpdateListMaxBytes = 4096;

// The bytes of the body of a GET (Webfetch's HTTPGet into a 4096-byte buffer); empty on any
// failure, which is traced as "Http get res: " and the library's error text.
std::string HttpGetText(const std::string& URL);

// Fetches and reads the update list. False, with Info untouched, when the fetch fails, the text
// does not parse completely, there is no root, no child, no ITEM, or ITEM lacks INFO_ENG (English)
// or INFO (otherwise). Missing texts become empty, missing or malformed numbers 0.
bool FetchUpdateInfo(const std::string& URL, TSoftUpdateInfo& Info, bool English);
// The same reading from an update list's bytes (no fetch).
bool ParseUpdateInfo(const std::string& Text, TSoftUpdateInfo& Info, bool English);

// ParseVersion(A) < ParseVersion(B) (PureAPI.h): "V2.1.5" is lower than "2.1.10"; "2.2" and
// "2.2.0" are equal, and so are "1.2.3" and "1.2.3.9".
bool IsVersionLower(const std::string& A, const std::string& B);

}  // namespace corvel
