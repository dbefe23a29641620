#pragma once
// The snapshot server's reading of what a request brings, apart from the server and its socket:
// the token's comparison and check, the path check of a file request, the "/do" port parameter,
// the "/do" answer and the JSON text of an answer's strings. Each is a fuzz target's (fuzz/).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace corvel::mainwnd {

// True when a and b are the same bytes; every byte is compared whatever the first difference,
// so the time says nothing of the token.
bool SameSecret(const std::string& a, const std::string& b);
// s as a JSON string (quotes included); a byte that is not part of well-formed UTF-8 is U+FFFD.
std::string JsonText(const std::string& s);
// The value of a port parameter of up to five digits; 0 for anything else.
int PortValue(const std::string& text);

// Whether a request may be served when Token is set (empty: no token asked): the header
// "X-Corvel-Token" (Header, null when the request has none) decides when it is there, else the
// parameter "token" (Param, empty when none); compared by SameSecret.
bool TokenAccepted(const std::string& Token, const std::string* Header, const std::string& Param);

// The file a document path names when it lies inside Home (canonical; the path is taken relative
// to it whatever its leading slashes, symlinks resolved, compared component by component), else
// nothing. Home itself lies inside (it is no regular file).
std::optional<std::filesystem::path> ContainedPath(const std::filesystem::path& Home, const std::string& DocPath);

// What "/do" reads of a request: the parameters "id" and "port" and the header "Host".
struct TDoRequest {
  std::string Id;
  std::string Port;
  std::string HostHeader;
};
// The device node of an id and port (0: any port): its host and port, or nothing.
using TDoFind = std::function<std::optional<std::pair<std::string, uint16_t>>(const std::string& Id, int Port)>;
// Takes the picture of the node's host and port: a result code (0 taken, else the error), with
// File the picture's path when taken.
using TDoCapture = std::function<int(const std::string& Host, uint16_t Port, std::string& File)>;
// The JSON answer of "/do": {"error_code":8001,"error_msg":"id error"} when Find knows no node
// (Capture is then not called), else {"error_code":N,"id":host} and, when taken,
// "imgfile":"http://<Host header>/images/<the file's name>".
std::string DoAnswer(const TDoRequest& Request, const TDoFind& Find, const TDoCapture& Capture);

}  // namespace corvel::mainwnd
