// make_alarmwave <folder>: writes the alarm tones 1.wav to 15.wav into the folder (made when
// missing). Each tone is 1.5 s of 16-bit mono PCM at 22050 Hz, loud enough to be heard over a
// control room and short enough to loop: the engine repeats it while an alarm sounds. The fifteen
// differ in pitch and shape (steady, pulsed, two-tone, rising, falling), so an operator can tell
// the linkages apart by ear.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kSeconds = 1.5;
constexpr double kPi = 3.14159265358979323846;

enum class Shape { kSteady, kPulsed, kTwoTone, kRising, kFalling };

struct Tone {
  Shape shape;
  double hz;
};

// Tone n is kTones[n - 1].
constexpr Tone kTones[15] = {
    {Shape::kPulsed, 880},   {Shape::kTwoTone, 660}, {Shape::kRising, 500},   {Shape::kSteady, 1000},
    {Shape::kFalling, 1200}, {Shape::kPulsed, 1320}, {Shape::kTwoTone, 880},  {Shape::kRising, 700},
    {Shape::kSteady, 600},   {Shape::kFalling, 900}, {Shape::kPulsed, 520},   {Shape::kTwoTone, 1040},
    {Shape::kRising, 900},   {Shape::kSteady, 1500}, {Shape::kFalling, 1600},
};

std::vector<int16_t> Samples(const Tone& tone) {
  const int count = static_cast<int>(kRate * kSeconds);
  std::vector<int16_t> out(static_cast<size_t>(count));
  double phase = 0;
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double progress = t / kSeconds;
    double hz = tone.hz;
    double gate = 1;
    switch (tone.shape) {
      case Shape::kSteady:
        break;
      case Shape::kPulsed:  // 150 ms on, 100 ms off
        gate = std::fmod(t, 0.25) < 0.15 ? 1 : 0;
        break;
      case Shape::kTwoTone:  // alternating every 250 ms, a fifth apart
        hz = std::fmod(t, 0.5) < 0.25 ? tone.hz : tone.hz * 1.5;
        break;
      case Shape::kRising:
        hz = tone.hz * (1 + progress);
        break;
      case Shape::kFalling:
        hz = tone.hz * (1.5 - 0.75 * progress);
        break;
    }
    phase += 2 * kPi * hz / kRate;
    // 5 ms ramps at both ends of the tone and of every pulse keep the loop free of clicks.
    const double edge = std::min({1.0, t / 0.005, (kSeconds - t) / 0.005});
    out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(0.6 * 32767 * gate * edge * std::sin(phase)));
  }
  return out;
}

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

// A canonical RIFF/WAVE file: "fmt " (PCM, mono, 16-bit) and "data".
std::string WaveFile(const std::vector<int16_t>& samples) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string s = "RIFF";
  Put32(s, 36 + data_bytes);
  s += "WAVEfmt ";
  Put32(s, 16);
  Put16(s, 1);  // PCM
  Put16(s, 1);  // mono
  Put32(s, kRate);
  Put32(s, kRate * 2);  // bytes per second
  Put16(s, 2);          // block align
  Put16(s, 16);         // bits per sample
  s += "data";
  Put32(s, data_bytes);
  for (int16_t v : samples) Put16(s, static_cast<uint16_t>(v));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_alarmwave <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (int n = 1; n <= 15; ++n) {
    const std::filesystem::path file = folder / (std::to_string(n) + ".wav");
    const std::filesystem::path part = folder / (std::to_string(n) + ".wav.part");
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out << WaveFile(Samples(kTones[n - 1]));
      if (!out.flush()) {
        std::fprintf(stderr, "make_alarmwave: cannot write %s\n", part.c_str());
        return 1;
      }
    }
    std::filesystem::rename(part, file, ec);
    if (ec) {
      std::fprintf(stderr, "make_alarmwave: cannot write %s: %s\n", file.c_str(), ec.message().c_str());
      return 1;
    }
  }
  return 0;
}
