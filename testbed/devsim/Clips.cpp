/*
 * Cuts a stream file into units that can be sent one at a time. LoadClip reads the whole file,
 * takes the cut positions from UnitStarts and lets HasIdr mark the units a stream can begin at.
 * Frames are offsets into the clip's own bytes.
 */
#include "testbed/devsim/Clips.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace devsim {

namespace {

// True when the access unit holds an IDR slice (NAL unit type 5).
bool HasIdr(const uint8_t* p, size_t n) {
  // The mask keeps the low five bits, so a header of 0x65 gives 5. A four-byte start code matches
  // too, through its last three bytes.
  for (size_t i = 0; i + 3 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 5) return true;
  return false;
}

// Where the clip's access units start: at each delimiter, else every 4096 bytes.
std::vector<size_t> UnitStarts(const std::vector<uint8_t>& b) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1 && (b[i + 4] & 0x1F) == 9) starts.push_back(i);
  // Bytes before the first delimiter become a unit of their own.
  if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
  // A single start leaves nothing to cut at; 10000 bytes then give starts 0, 4096 and 8192.
  if (starts.size() == 1) {
    starts.clear();
    for (size_t i = 0; i < b.size(); i += 4096) starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::shared_ptr<const Clip> LoadClip(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "open clip " + file.string() + ": cannot read";
    return nullptr;
  }
  auto clip = std::make_shared<Clip>();
  clip->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto& b = clip->bytes;
  if (b.empty()) {
    *error = "clip " + file.string() + " is empty";
    return nullptr;
  }
  const std::vector<size_t> starts = UnitStarts(b);
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
    clip->frames.emplace_back(starts[k], end - starts[k]);
    clip->keys.push_back(HasIdr(b.data() + starts[k], end - starts[k]));
  }
  const auto key = std::find(clip->keys.begin(), clip->keys.end(), true);
  // Falls back to unit 0 when no unit holds a key picture.
  clip->first_key = key == clip->keys.end() ? 0 : static_cast<size_t>(key - clip->keys.begin());
  return clip;
}

}  // namespace devsim
