#include "media/streamor/rtsp_response.h"

#include <algorithm>
#include <cctype>

#include "compat/ascii.h"

namespace streamor {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return compat::AsciiEqualNoCase(a, b);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  return compat::AsciiLower(s);
}

// Decimal digits only, at most kMaxResponseSize; -1 otherwise.
long ParseLength(std::string_view s) {
  if (s.empty() || s.size() > 7) return -1;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v <= static_cast<long>(kMaxResponseSize) ? v : -1;
}

}  // namespace

std::string_view RtspResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualsNoCase(key, name)) return value;
  return {};
}

namespace {

// One line of a response head: its text and where the next line starts. Cameras end lines with
// CR LF, a bare LF or a bare CR (all three are RTSP); a CR as the very last byte may still be
// the first half of a CR LF, which is_cut_cr says.
struct Line {
  std::string_view text;
  size_t next = 0;
  bool is_cut_cr = false;
};

// False when no line end follows pos.
bool NextLine(std::string_view buffer, size_t pos, Line& line) {
  const size_t end = buffer.find_first_of("\r\n", pos);
  if (end == std::string_view::npos) return false;
  line.text = buffer.substr(pos, end - pos);
  line.next = end + 1;
  line.is_cut_cr = false;
  if (buffer[end] == '\r') {
    if (end + 1 < buffer.size()) {
      if (buffer[end + 1] == '\n') line.next = end + 2;
    } else {
      line.is_cut_cr = true;
    }
  }
  return true;
}

}  // namespace

ParseStatus ParseRtspResponse(std::string_view buffer, RtspResponse& out) {
  out = RtspResponse{};
  constexpr std::string_view kVersion = "RTSP/1.";
  const size_t probe = std::min(buffer.size(), kVersion.size());
  if (buffer.substr(0, probe) != kVersion.substr(0, probe)) return ParseStatus::kMalformed;
  const std::string_view window = buffer.substr(0, kMaxResponseSize);
  const auto incomplete = [&] {
    return buffer.size() >= kMaxResponseSize ? ParseStatus::kMalformed : ParseStatus::kIncomplete;
  };

  Line line;
  if (!NextLine(window, 0, line)) return incomplete();
  out.status_line = line.text;
  // "RTSP/1.0 200 OK": the code is the three digits after the first blank.
  const size_t blank = out.status_line.find(' ');
  if (blank == std::string_view::npos || out.status_line.size() < blank + 4) return ParseStatus::kMalformed;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    const char c = out.status_line[i];
    if (c < '0' || c > '9') return ParseStatus::kMalformed;
    out.status_code = out.status_code * 10 + (c - '0');
  }
  // Header lines up to the empty line that ends the head.
  for (;;) {
    if (!NextLine(window, line.next, line)) return incomplete();
    if (line.text.empty()) break;
    const size_t colon = line.text.find(':');
    if (colon == std::string_view::npos) continue;  // not a header line; nothing rests on it
    out.headers.emplace_back(Trim(line.text.substr(0, colon)), Trim(line.text.substr(colon + 1)));
  }
  const size_t head_size = line.next;

  long body_length = 0;
  const std::string_view length_text = out.Header("Content-Length");
  if (!length_text.empty()) {
    body_length = ParseLength(length_text);
    if (body_length < 0) return ParseStatus::kMalformed;
  }
  // A head that ends in a CR at the end of what has come: with a body, its first byte may be the
  // LF of that CR, so wait for it; without one, a stray LF is skipped before the next message.
  if (line.is_cut_cr && body_length > 0) return ParseStatus::kIncomplete;
  out.whole_size = head_size + static_cast<size_t>(body_length);
  if (out.whole_size > kMaxResponseSize) return ParseStatus::kMalformed;
  if (buffer.size() < out.whole_size) return ParseStatus::kIncomplete;
  out.body = buffer.substr(head_size, static_cast<size_t>(body_length));
  return ParseStatus::kComplete;
}

std::string_view AuthChallenge::Param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return {};
}

void ParseChallenges(std::string_view value, std::vector<AuthChallenge>& out) {
  const auto is_token = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  size_t i = 0;
  const size_t n = value.size();
  const auto skip_blanks = [&] {
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  const auto read_token = [&] {
    const size_t start = i;
    while (i < n && is_token(value[i])) ++i;
    return value.substr(start, i - start);
  };
  AuthChallenge* current = nullptr;
  while (i < n) {
    skip_blanks();
    if (i < n && value[i] == ',') {
      ++i;
      continue;
    }
    const std::string_view token = read_token();
    if (token.empty()) {
      ++i;  // a stray character: skip it
      continue;
    }
    skip_blanks();
    if (i < n && value[i] == '=' && current != nullptr) {
      ++i;
      skip_blanks();
      std::string param_value;
      if (i < n && value[i] == '"') {
        ++i;
        while (i < n && value[i] != '"') {
          if (value[i] == '\\' && i + 1 < n) ++i;
          param_value.push_back(value[i++]);
        }
        if (i < n) ++i;  // closing quote
      } else {
        const size_t start = i;
        while (i < n && value[i] != ',' && value[i] != ' ' && value[i] != '\t') ++i;
        param_value.assign(value.substr(start, i - start));
      }
      current->params.emplace_back(Lower(token), std::move(param_value));
      continue;
    }
    if (i < n && value[i] == '=') {
      // token68 or a parameter before any scheme: skip to the next comma
      while (i < n && value[i] != ',') ++i;
      continue;
    }
    out.push_back(AuthChallenge{Lower(token), {}});
    current = &out.back();
  }
}

std::string_view SessionId(std::string_view session_header) {
  std::string_view id = Trim(session_header);
  return Trim(id.substr(0, id.find(';')));
}

int SessionTimeoutSeconds(std::string_view session_header) {
  size_t at = session_header.find(';');
  while (at != std::string_view::npos) {
    std::string_view parameter = Trim(session_header.substr(at + 1));
    const size_t next = parameter.find(';');
    parameter = Trim(parameter.substr(0, next));
    constexpr std::string_view kTimeout = "timeout=";
    if (parameter.size() > kTimeout.size() && EqualsNoCase(parameter.substr(0, kTimeout.size()), kTimeout)) {
      const std::string_view digits = parameter.substr(kTimeout.size());
      int seconds = 0;
      for (char c : digits) {
        if (c < '0' || c > '9' || seconds > 86400) return kDefaultSessionTimeoutS;
        seconds = seconds * 10 + (c - '0');
      }
      return seconds > 0 ? seconds : kDefaultSessionTimeoutS;
    }
    at = session_header.find(';', at + 1);
  }
  return kDefaultSessionTimeoutS;
}

bool ListsMethod(std::string_view public_header, std::string_view method) {
  size_t pos = 0;
  while (pos <= public_header.size()) {
    const size_t comma = public_header.find(',', pos);
    if (Trim(public_header.substr(pos, comma - pos)) == method) return true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

std::string BaseUrl(const std::string& request_url, std::string_view content_base, std::string_view content_location) {
  const std::string_view reference = !content_base.empty() ? content_base : content_location;
  if (reference.empty()) return request_url;
  if (reference.find("://") != std::string_view::npos) return std::string(reference);
  const size_t scheme = request_url.find("://");
  const size_t path = scheme == std::string::npos ? std::string::npos : request_url.find('/', scheme + 3);
  if (path == std::string::npos) return request_url;
  if (reference.front() == '/') return request_url.substr(0, path) + std::string(reference);
  return request_url.substr(0, request_url.rfind('/') + 1) + std::string(reference);
}

SdpMedia FindSdpMedia(std::string_view sdp, std::string_view media) {
  SdpMedia result;
  const std::string key = "m=" + std::string(media);
  size_t at = sdp.find(key);
  if (at == std::string_view::npos) return result;
  result.present = true;
  const std::string_view section_all = sdp.substr(at);
  // The media section runs to the next media line (lines may end in LF or a bare CR).
  const size_t next = std::min(section_all.find("\nm=", 1), section_all.find("\rm=", 1));
  const std::string_view section = section_all.substr(0, next);
  const std::string_view line = section.substr(0, section.find_first_of("\r\n"));
  const size_t avp = line.find("RTP/AVP ");
  if (avp != std::string_view::npos) {
    size_t p = avp + 8;
    int pt = 0;
    int digits = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9' && digits < 4) {
      pt = pt * 10 + (line[p++] - '0');
      ++digits;
    }
    if (digits > 0 && pt <= 127) result.payload_type = pt;
  }
  const size_t control = section.find("a=control:");
  if (control != std::string_view::npos) {
    std::string_view value = section.substr(control + 10);
    value = value.substr(0, value.find_first_of("\r\n"));
    result.control = std::string(Trim(value));
  }
  return result;
}

std::string ControlUrl(const std::string& base_url, const std::string& control) {
  if (control.rfind("rtsp://", 0) == 0 || control.rfind("rtsps://", 0) == 0) return control;
  if (control.empty() || control == "*") return base_url;
  if (!base_url.empty() && base_url.back() == '/') return base_url + control;
  return base_url + "/" + control;
}

}  // namespace streamor
