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

ParseStatus ParseRtspResponse(std::string_view buffer, RtspResponse& out) {
  out = RtspResponse{};
  constexpr std::string_view kVersion = "RTSP/1.";
  const size_t probe = std::min(buffer.size(), kVersion.size());
  if (buffer.substr(0, probe) != kVersion.substr(0, probe)) return ParseStatus::kMalformed;
  const size_t header_end = buffer.substr(0, kMaxResponseSize).find("\r\n\r\n");
  if (header_end == std::string_view::npos)
    return buffer.size() >= kMaxResponseSize ? ParseStatus::kMalformed : ParseStatus::kIncomplete;

  const std::string_view head = buffer.substr(0, header_end + 2);
  size_t pos = head.find("\r\n");
  out.status_line = head.substr(0, pos);
  // "RTSP/1.0 200 OK": the code is the three digits after the first blank.
  const size_t blank = out.status_line.find(' ');
  if (blank == std::string_view::npos || out.status_line.size() < blank + 4) return ParseStatus::kMalformed;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    const char c = out.status_line[i];
    if (c < '0' || c > '9') return ParseStatus::kMalformed;
    out.status_code = out.status_code * 10 + (c - '0');
  }
  pos += 2;
  while (pos < head.size()) {
    const size_t eol = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, eol - pos);
    pos = eol + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // not a header line; nothing rests on it
    out.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }

  long body_length = 0;
  const std::string_view length_text = out.Header("Content-Length");
  if (!length_text.empty()) {
    body_length = ParseLength(length_text);
    if (body_length < 0) return ParseStatus::kMalformed;
  }
  out.whole_size = header_end + 4 + static_cast<size_t>(body_length);
  if (out.whole_size > kMaxResponseSize) return ParseStatus::kMalformed;
  if (buffer.size() < out.whole_size) return ParseStatus::kIncomplete;
  out.body = buffer.substr(header_end + 4, static_cast<size_t>(body_length));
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

SdpMedia FindSdpMedia(std::string_view sdp, std::string_view media) {
  SdpMedia result;
  const std::string key = "m=" + std::string(media);
  size_t at = sdp.find(key);
  if (at == std::string_view::npos) return result;
  result.present = true;
  const std::string_view section_all = sdp.substr(at);
  // The media section runs to the next media line.
  const size_t next = section_all.find("\nm=", 1);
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
