/*
 * Collects the bytes of one HTTP request up to its blank line and turns the head into a ready
 * HttpAnswer: a page, a WebSocket handshake or a refusal. Control runs from
 * HttpRequestReader::Feed through AnswerRequest to Parse, and for the socket path on to Upgrade; a
 * failed check on the way ends in Refuse, which builds the response and its log line together. No
 * socket is touched here, so the caller sends the response and acts on its kind. The parsed
 * request is only views into the head, while the answer owns its text.
 */
#include "host/http_request.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace host {

namespace {

// RFC 6455 fixes this string and the browser hashes the same one; with one character changed, the
// accept value no longer matches and the browser fails the handshake.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// A base64 digit, as the handshake's key is written.
bool Base64Digit(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; }

const char* Reason(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string StatusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The sizes go first: std::equal takes its length from a alone and would run past the end of a
  // shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A comma-separated header value holds the token.
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    // For "keep-alive, Upgrade" the first pass tests "keep-alive" and the second " Upgrade", which
    // matches "upgrade" once trimmed. Without a comma, substr takes the whole rest.
    const std::size_t comma = list.find(',');
    if (EqualNoCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool TokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The views point into the head given to Parse, so that buffer must stay alive and unchanged as
// long as the Request is used.
struct Request {
  std::string_view method, target, version;
  std::vector<std::pair<std::string_view, std::string_view>> headers;

  // The header's value; several are joined as one list.
  std::optional<std::string> Header(std::string_view name) const {
    // Two headers with the values "a" and "b" give "a, b". An absent header gives nullopt, an
    // empty one an empty string, so callers can tell them apart.
    std::optional<std::string> value;
    for (const auto& [n, v] : headers) {
      if (!EqualNoCase(n, name)) continue;
      if (value) *value += ", ";
      value = value.value_or("") + std::string(v);
    }
    return value;
  }
  int Count(std::string_view name) const {
    return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return EqualNoCase(h.first, name); }));
  }
};

// Why the head cannot be read, or empty.
std::string Parse(std::string_view head, Request& r) {
  if (head.find('\0') != std::string_view::npos) return "a NUL byte in the request";
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    lines.push_back(head.substr(0, end));
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return "an empty request";
  // Lines were split at CR LF only, so a CR or LF standing alone is still inside a line and is
  // refused here. Tab is let through for header values.
  for (std::string_view line : lines)
    for (char c : line)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return "a control character in the request";

  const std::string_view first = lines[0];
  // Without any space sp1 is npos and sp1 + 1 wraps to 0, which only repeats the search; the test
  // below refuses that line before either position is used.
  const std::size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos)
    return "a malformed request line";
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  r.version = first.substr(sp2 + 1);
  if (r.method.empty() || !std::all_of(r.method.begin(), r.method.end(), TokenChar)) return "a malformed method";
  if (r.version != "HTTP/1.1" && r.version != "HTTP/1.0") return "not HTTP/1.x";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // front() needs a line that is not empty. Feed cuts the head at its first blank line and the
    // trailing empty ones are popped above, so none remains between the headers.
    if (line.front() == ' ' || line.front() == '\t') return "a folded header";
    // Only the first colon splits: "Host: a:8080" gives the name "Host" and the value "a:8080". In
    // "Host : a" the space stays in the name and fails the token test.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return "a malformed header";
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), TokenChar)) return "a malformed header name";
    r.headers.emplace_back(name, Trim(line.substr(colon + 1)));
  }
  if (r.version == "HTTP/1.1" && r.Count("Host") != 1) return "no single Host header";
  return "";
}

// What the browser sent, for the log: printable ASCII as it is, the rest as
// \xHH, at most 80 bytes.
std::string Short(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < 80; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The backslash is escaped too, so a \x in the log always stands for a byte: a sent backslash
    // shows as \x5C.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  if (s.size() > 80) out += "...";
  return out;
}

// A refusal: a short text body, and the connection closes.
HttpAnswer Refuse(int status, const std::string& what, const std::string& why, const std::string& extraHeaders = "") {
  // Each of the extraHeaders must end with its own CR LF, because "Connection: close" follows
  // directly.
  HttpAnswer a;
  a.kind = HttpAnswer::Kind::kRefused;
  a.status = status;
  const std::string body = std::to_string(status) + " " + Reason(status) + "\n";
  a.response = StatusLine(status) + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
  // With an empty what the line reads "web: refused with 408: ...", for requests whose method and
  // target are not known.
  a.log = "web: refused " + (what.empty() ? std::string() : what + " ") + "with " + std::to_string(status) + ": " + why;
  return a;
}

// Sec-WebSocket-Key: base64 of 16 bytes, 22 digits and "==" (the last
// digit's low bits unused).
bool KeyValid(std::string_view key) {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (std::size_t i = 0; i < 22; ++i)
    if (!Base64Digit(key[i])) return false;
  return true;
}

HttpAnswer Upgrade(const Request& r, const WebSite& site, const std::string& what) {
  const auto upgrade = r.Header("Upgrade"), connection = r.Header("Connection");
  if (r.version != "HTTP/1.1" || !upgrade || !connection || !HasToken(*upgrade, "websocket") ||
      !HasToken(*connection, "upgrade"))
    return Refuse(426, what, "the terminal's path without a WebSocket upgrade",
                  "Upgrade: websocket\r\nConnection: Upgrade\r\n");
  if (r.Header("Sec-WebSocket-Version").value_or("") != "13")
    return Refuse(426, what, "WebSocket version \"" + Short(r.Header("Sec-WebSocket-Version").value_or("")) + "\", not 13",
                  "Sec-WebSocket-Version: 13\r\n");
  const auto key = r.Header("Sec-WebSocket-Key");
  // The count is tested first: it shows that the header is there, so *key can be read, and it
  // refuses a key sent twice, which Header would join into one value.
  if (r.Count("Sec-WebSocket-Key") != 1 || !KeyValid(*key)) return Refuse(400, what, "no valid Sec-WebSocket-Key");
  // Even a length of 0 is refused, so the bytes after the head can be taken as WebSocket frames
  // and never as a body.
  if (r.Count("Content-Length") || r.Count("Transfer-Encoding")) return Refuse(400, what, "a body with the upgrade");
  if (!site.origin.empty()) {
    const auto origin = r.Header("Origin");
    // As with the key, the count guards the dereference; a request without an Origin is refused
    // once one is configured.
    if (r.Count("Origin") != 1 || !EqualNoCase(*origin, site.origin))
      return Refuse(403, what, "Origin \"" + Short(origin.value_or("")) + "\" is not DOOR_WEB_ORIGIN's");
  }
  HttpAnswer a;
  a.kind = HttpAnswer::Kind::kUpgrade;
  a.status = 101;
  a.response = StatusLine(101) + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
               WebSocketAccept(*key) + "\r\n\r\n";
  a.log = "web: WebSocket from Origin \"" + Short(r.Header("Origin").value_or("")) + "\"";
  return a;
}

}  // namespace

// SHA-1 and base64 from nettle: its two small modules are all the door links.
std::string WebSocketAccept(std::string_view key) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  sha1_update(&ctx, kWebSocketGuid.size(), reinterpret_cast<const uint8_t*>(kWebSocketGuid.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof digest, digest);
  // The 20 digest bytes become 28 characters. base64_encode_raw adds no closing NUL, hence the
  // explicit length in the return.
  char text[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
  base64_encode_raw(text, sizeof digest, digest);
  return std::string(text, sizeof text);
}

HttpAnswer Refusal(int status, std::string why) { return Refuse(status, "", why); }

HttpAnswer AnswerRequest(std::string_view head, const WebSite& site) {
  Request r;
  const std::string bad = Parse(head, r);
  // The method and target may not be set when Parse fails, so the log line goes without them.
  if (!bad.empty()) return Refuse(400, "", bad);
  const std::string what = Short(r.method) + " " + Short(r.target);
  if (r.method != "GET") return Refuse(405, what, "only GET is served", "Allow: GET\r\n");
  if (r.target.empty() || r.target.front() != '/') return Refuse(400, what, "not a path");
  // The query is left out of the match: "/a?x=1" looks up "/a". Percent escapes are not decoded,
  // so a path must match byte for byte.
  const std::string_view path = r.target.substr(0, r.target.find('?'));
  // Each pass takes one segment with its leading slash. "/a/../b" gives "/a", then "/..", which is
  // refused; "/..a" is an ordinary name. Searching from 1 skips the slash that rest begins with.
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t slash = rest.find('/', 1);
    if (rest.substr(0, slash) == "/..") return Refuse(400, what, "a path that climbs");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash);
  }
  // Tested before the files, so a file listed under the same path would not be served.
  if (path == site.socketPath) return Upgrade(r, site, what);
  const auto file = std::find_if(site.files.begin(), site.files.end(), [&](const WebFile& f) { return f.path == path; });
  if (file == site.files.end()) return Refuse(404, what, "not one of the page's files");
  HttpAnswer a;
  a.kind = HttpAnswer::Kind::kPage;
  a.status = 200;
  a.response = StatusLine(200) + "Content-Type: " + std::string(file->contentType) +
               "\r\nContent-Length: " + std::to_string(file->body.size()) +
               "\r\nContent-Security-Policy: " + kContentSecurityPolicy +
               "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nCache-Control: no-cache"
               "\r\nConnection: close\r\n\r\n";
  a.response += file->body;
  a.log = "web: served " + what;
  return a;
}

bool HttpRequestReader::Feed(const char* p, std::size_t n) {
  if (done_) {
    answer_.rest.append(p, n);
    return true;
  }
  const std::size_t before = head_.size();
  head_.append(p, n);
  // The blank line may have begun in the bytes before these.
  const std::size_t from = before >= 3 ? before - 3 : 0;
  // If 100 bytes ended in CR LF CR and now LF comes, the search starts at 97 and finds the whole
  // mark; starting at 100 would miss it.
  const std::size_t end = head_.find("\r\n\r\n", from);
  // The limit includes the blank line. At kMaxHead bytes without an end the request is refused at
  // once, as any end still to come would lie beyond the limit.
  if (end == std::string::npos || end + 4 > kMaxHead) {
    if (head_.size() < kMaxHead) return false;
    answer_ = Refuse(431, "", "a request head over " + std::to_string(kMaxHead) + " bytes");
    done_ = true;
    return true;
  }
  answer_ = AnswerRequest(std::string_view(head_).substr(0, end + 4), site_);
  // Set after the assignment above, which replaces the whole answer and would clear it.
  answer_.rest = head_.substr(end + 4);
  done_ = true;
  return true;
}

void HttpRequestReader::TimedOut() {
  // An answer already made stands, so a timer that fires late cannot turn it into a 408.
  if (done_) return;
  answer_ = Refuse(408, "", "no complete request within " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kTimeLimit).count()) + " s");
  done_ = true;
}

}  // namespace host
