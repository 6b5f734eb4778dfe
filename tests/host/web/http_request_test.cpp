/*
 * Checks how a request head becomes an answer, how a head arriving in pieces is gathered, which
 * files the built-in page serves, and which origin settings are accepted. Most tests hand a
 * complete head to AnswerRequest with a small constant site and compare status, kind, log and
 * response bytes. The reader tests go through Feed, which returns true once an answer stands and
 * Answer can be read. No test here opens a socket or waits on a clock, but the page test reads the
 * source tree, which must be present when it runs.
 */
#include "host/http_request.h"
#include "host/settings_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

using host::HttpAnswer;
using host::HttpRequestReader;

// The bodies are tiny so that lengths can be counted by hand: the script is 5 bytes, and the
// Content-Length and end-of-response checks further down depend on that.
const host::WebFile kFiles[] = {
    {"/", "text/html; charset=utf-8", "<p>page</p>"},
    {"/term.js", "text/javascript; charset=utf-8", "go();"},
};
const host::WebSite kSite{kFiles, "/line", ""};

// Sixteen bytes in base64, hence 24 characters with two '=' at the end. It must stay above
// kUpgrade, which is built from it: these constants are initialised in the order they are written.
const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// Stops after its last header, without the blank line that ends a head, so that a test can append
// further headers first. Adding "\r\n" alone gives the finished request.
const std::string kUpgrade = "GET /line HTTP/1.1\r\nHost: bbs\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n";

// Each line in `headers` must bring its own CRLF, since only the closing blank line is added here.
// A Host line is already in, which is how passing another one makes the request with two Hosts.
std::string Get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: bbs\r\n" + headers + "\r\n";
}

// The status line's code, read from the response as a browser would.
int StatusOf(const std::string& response) {
  // The prefix fills characters 0 to 8 and the code 9 to 11, so 12 is the shortest usable length.
  // A bare prefix would otherwise give stoi an empty string, which throws; -1 simply matches no
  // expected status.
  if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) return -1;
  return std::stoi(response.substr(9, 3));
}

// The key goes into the hash as its base64 text, not decoded. SHA-1 yields 20 bytes, so each
// answer is 28 characters ending in a single '='.
TEST(WebSocketAccept, IsTheHandshakesHash) {
  // The handshake's worked example, and keys of all-zero, all-one and mixed
  // bits (their answers worked out by another SHA-1 and base64).
  const std::pair<const char*, const char*> rows[] = {
      {"dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
      {"AAAAAAAAAAAAAAAAAAAAAA==", "ICX+Yqv66kxgM0FcWaLWlFLwTAI="},
      {"/////////////////////w==", "XXpj4jYzLM2yUE0C7TIgMwTQh2g="},
      {"x3JJHMbDL1EzLkh9GBhXDw==", "HSmrc0sMlYUkAGmm5OPpG2HaGWk="},
  };
  for (const auto& [key, accept] : rows) EXPECT_EQ(host::WebSocketAccept(key), accept) << key;
}

TEST(HttpRequest, EachRequestGetsItsAnswer) {
  struct Row {
    const char* what;
    std::string head;
    int status;
    std::string origin = "";
  };
  // The two NUL rows give their lengths, 30 and 29, because a string built from the bare literal
  // would stop at the NUL and test a truncated head instead. Percent escapes are not decoded
  // before the lookup: a literal ".." segment is malformed (400), while "%2e%2e" is just a name
  // that matches no file (404). The path is what asks for the socket, so upgrade headers on "/"
  // still get the page.
  const Row rows[] = {
      {"the page", Get("/"), 200},
      {"a page file, with a query", Get("/term.js?v=1"), 200},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200},
      {"the upgrade", kUpgrade + "\r\n", 101},
      {"the upgrade, tokens in lists and any case",
       "GET /line HTTP/1.1\r\nHost: bbs\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\n"
       "sec-websocket-key: " + kKey + "\r\nsec-websocket-version: 13\r\n\r\n",
       101},
      {"the upgrade from the allowed origin", kUpgrade + "Origin: https://bbs.example\r\n\r\n", 101,
       "https://bbs.example"},
      {"the upgrade from another origin", kUpgrade + "Origin: https://evil.example\r\n\r\n", 403, "https://bbs.example"},
      {"the upgrade with no origin where one is required", kUpgrade + "\r\n", 403, "https://bbs.example"},
      {"a path outside the page's", Get("/etc/passwd"), 404},
      {"a favicon the page does not have", Get("/favicon.ico"), 404},
      {"traversal", Get("/../../etc/passwd"), 400},
      {"traversal inside", Get("/web/../term.js"), 400},
      {"an encoded traversal is only a name", Get("/%2e%2e/etc/passwd"), 404},
      {"not a path", "GET http://bbs/ HTTP/1.1\r\nHost: bbs\r\n\r\n", 400},
      {"POST", "POST / HTTP/1.1\r\nHost: bbs\r\nContent-Length: 0\r\n\r\n", 405},
      {"HEAD", "HEAD / HTTP/1.1\r\nHost: bbs\r\n\r\n", 405},
      {"the socket's path without an upgrade", Get("/line"), 426},
      {"an upgrade to something else", Get("/line", "Upgrade: h2c\r\nConnection: Upgrade\r\n"), 426},
      {"an upgrade over HTTP/1.0",
       "GET /line HTTP/1.0\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n",
       426},
      {"no upgrade key", Get("/line", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"),
       400},
      {"an upgrade key not of 16 bytes",
       Get("/line", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: c2hvcnQ=\r\n"
                    "Sec-WebSocket-Version: 13\r\n"),
       400},
      {"an upgrade key with a character outside base64",
       Get("/line", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25j*Q==\r\n"
                    "Sec-WebSocket-Version: 13\r\n"),
       400},
      {"two upgrade keys", kUpgrade + "Sec-WebSocket-Key: " + kKey + "\r\n\r\n", 400},
      {"a bad version",
       Get("/line", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey +
                        "\r\nSec-WebSocket-Version: 8\r\n"),
       426},
      {"an upgrade with a body", kUpgrade + "Content-Length: 5\r\n\r\n", 400},
      {"an upgrade on a page's path", "GET / HTTP/1.1\r\nHost: bbs\r\nUpgrade: websocket\r\n\r\n", 200},
      {"a NUL in the path", std::string("GET /\0 HTTP/1.1\r\nHost: bbs\r\n\r\n", 30), 400},
      {"a NUL in a header", std::string("GET / HTTP/1.1\r\nHost: b\0s\r\n\r\n", 29), 400},
      {"a bare LF in a header", "GET / HTTP/1.1\r\nHost: bbs\nX: y\r\n\r\n", 400},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", Get("/", "Host: other\r\n"), 400},
      {"a folded header", Get("/", "X-A: 1\r\n  2\r\n"), 400},
      {"a space before the colon", Get("/", "X-A : 1\r\n"), 400},
      {"HTTP/2", "GET / HTTP/2.0\r\nHost: bbs\r\n\r\n", 400},
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"three spaces", "GET / x HTTP/1.1\r\nHost: bbs\r\n\r\n", 400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // kSite is constant and shared by the tests, so each row works on a copy whose origin it can
    // set.
    host::WebSite site = kSite;
    site.origin = row.origin;
    const HttpAnswer a = host::AnswerRequest(row.head, site);
    EXPECT_EQ(a.status, row.status);
    // The status is held twice, as a field and in the response text; both are compared so that
    // they cannot drift apart.
    EXPECT_EQ(StatusOf(a.response), row.status);
    // The kind follows from the status alone: 200 is a page, 101 an upgrade, and every other code
    // in the table a refusal.
    EXPECT_EQ(a.kind, row.status == 200   ? HttpAnswer::Kind::kPage
                      : row.status == 101 ? HttpAnswer::Kind::kUpgrade
                                          : HttpAnswer::Kind::kRefused);
    EXPECT_FALSE(a.log.empty());
    if (a.kind == HttpAnswer::Kind::kRefused) {
      EXPECT_NE(a.log.find("refused"), std::string::npos) << a.log;
      EXPECT_NE(a.response.find("Connection: close\r\n"), std::string::npos);
    }
  }
}

TEST(HttpRequest, TheLogShowsAPathsOddBytesEscaped) {
  // The escape byte and 0xFF make the request malformed, whereas the valid UTF-8 path below is
  // only unknown, so bytes above 0x7F do not by themselves cause a 400. Its raw 0xC3 must still
  // not reach the log.
  const HttpAnswer a = host::AnswerRequest(Get("/x\x1B[2J\xFF"), kSite);
  EXPECT_EQ(a.status, 400);
  const HttpAnswer b = host::AnswerRequest(Get("/\xC3\xA9t\xC3\xA9"), kSite);
  EXPECT_EQ(b.status, 404);
  EXPECT_EQ(b.log.find('\xC3'), std::string::npos) << b.log;
}

TEST(HttpRequest, PagesAndTheUpgradeSayWhatABrowserNeeds) {
  const HttpAnswer page = host::AnswerRequest(Get("/term.js"), kSite);
  // Searching with the CRLF on both sides matches a whole header line, not a part of a longer one.
  EXPECT_NE(page.response.find("\r\nContent-Type: text/javascript; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(page.response.find("\r\nContent-Length: 5\r\n"), std::string::npos);
  EXPECT_NE(page.response.find(std::string("\r\nContent-Security-Policy: ") + host::kContentSecurityPolicy + "\r\n"),
            std::string::npos);
  // Nine characters are the 4 that end the headers plus the 5 of the body, so nothing may follow
  // the body.
  EXPECT_EQ(page.response.substr(page.response.size() - 9), "\r\n\r\ngo();");

  const HttpAnswer up = host::AnswerRequest(kUpgrade + "\r\n", kSite);
  // Compared whole, because what follows the blank line is already WebSocket data: one extra byte
  // would be read as the start of a frame.
  EXPECT_EQ(up.response,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");

  const HttpAnswer version = host::AnswerRequest(
      Get("/line", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey +
                       "\r\nSec-WebSocket-Version: 8\r\n"),
      kSite);
  // A refused version has to name the one that is spoken, so the client can tell what to retry
  // with.
  EXPECT_NE(version.response.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
}

TEST(HttpRequestReader, ReadsTheHeadInAnyPiecesAndKeepsWhatFollows) {
  // The two bytes after the blank line stand for the start of a frame sent along with the request,
  // before the 101 was seen.
  const std::string in = kUpgrade + "\r\n" + "\x82\x81";
  for (std::size_t cut = 1; cut < in.size(); ++cut) {
    HttpRequestReader reader(kSite, {});
    // The head is in.size() - 2 bytes long, so a cut from there on completes it in the first piece
    // and Feed may return true. The last few cuts are therefore left out of this check.
    EXPECT_FALSE(reader.Feed(in.data(), cut) && cut < in.size() - 3) << cut;
    // Runs even if the first piece already finished the head. With the cut right after the blank
    // line, both trailing bytes arrive at a reader that is done, and they must still end up in
    // `rest`.
    reader.Feed(in.data() + cut, in.size() - cut);
    ASSERT_TRUE(reader.Done()) << cut;
    EXPECT_EQ(reader.Answer().status, 101) << cut;
    EXPECT_EQ(reader.Answer().rest, "\x82\x81") << cut;
  }
}

TEST(HttpRequestReader, ALongOrSlowRequestIsRefused) {
  // Over the bound: refused as soon as it is known, whatever comes after.
  HttpRequestReader longOne(kSite, {});
  // Never reaches a blank line, so the refusal has to come from the length alone; waiting for the
  // head to end would let the buffer grow without limit.
  const std::string filler = "GET / HTTP/1.1\r\nHost: bbs\r\nX-Pad: " + std::string(HttpRequestReader::kMaxHead, 'a');
  EXPECT_TRUE(longOne.Feed(filler.data(), filler.size()));
  EXPECT_EQ(longOne.Answer().status, 431);
  // A head that ends just past the bound is refused too.
  HttpRequestReader justOver(kSite, {});
  std::string head = Get("/", "X-Pad: \r\n");
  // Inserting 4 from the end puts the padding inside X-Pad's value, ahead of the final CRLF pair.
  // The count brings the total to exactly kMaxHead + 1.
  head.insert(head.size() - 4, std::string(HttpRequestReader::kMaxHead - head.size() + 1, 'a'));
  ASSERT_EQ(head.size(), HttpRequestReader::kMaxHead + 1);
  EXPECT_TRUE(justOver.Feed(head.data(), head.size()));
  EXPECT_EQ(justOver.Answer().status, 431);
  HttpRequestReader atBound(kSite, {});
  // Takes out the last 'a', the character just before the final CRLF pair, which leaves a
  // well-formed head of exactly kMaxHead bytes: the longest that is accepted.
  head.erase(head.size() - 5, 1);
  EXPECT_TRUE(atBound.Feed(head.data(), head.size()));
  EXPECT_EQ(atBound.Answer().status, 200) << atBound.Answer().log;

  // Slow: the deadline is the caller's to watch.
  const auto start = HttpRequestReader::Clock::time_point{} + std::chrono::hours(1);
  // The start time is made up and passed in, so the deadline can be checked exactly and without
  // sleeping. The reader acts on lateness only when TimedOut is called.
  HttpRequestReader slow(kSite, start);
  EXPECT_EQ(slow.Deadline(), start + HttpRequestReader::kTimeLimit);
  EXPECT_FALSE(slow.Feed("GET / HT", 8));
  slow.TimedOut();
  EXPECT_TRUE(slow.Done());
  EXPECT_EQ(slow.Answer().status, 408);
  EXPECT_EQ(StatusOf(slow.Answer().response), 408);
  EXPECT_FALSE(slow.Empty());
}

}  // namespace

namespace {

// Binary mode keeps line ends and font bytes as they are. A file that cannot be opened gives an
// empty string rather than an error, so callers have to check for that.
std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(MORVANTE_SOURCE_DIR) + "/" + path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DoorPage, ServesItsBuiltInFilesWithTheirTypes) {
  const host::WebSite site{host::PageFiles(), "/line", ""};
  const struct {
    const char* path;
    const char* source;  // under web/
    const char* type;
  } files[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/term.js", "term.js", "text/javascript; charset=utf-8"},
      {"/xterm.js", "vendor/xterm/xterm.js", "text/javascript; charset=utf-8"},
      {"/xterm.css", "vendor/xterm/xterm.css", "text/css; charset=utf-8"},
      {"/DejaVuSansMono.ttf", "vendor/dejavu/DejaVuSansMono.ttf", "font/ttf"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    const HttpAnswer a = host::AnswerRequest(Get(f.path), site);
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(a.response.find(std::string("\r\nContent-Type: ") + f.type + "\r\n"), std::string::npos);
    const std::string body = ReadSource(std::string("web/") + f.source);
    ASSERT_FALSE(body.empty());
    // The size comparison must come first: were the response shorter than the file, the unsigned
    // subtraction would wrap and compare would throw for a position past the end.
    EXPECT_TRUE(a.response.size() > body.size() && a.response.compare(a.response.size() - body.size(), body.size(), body) == 0)
        << "not the file byte for byte";
  }
  // Everything the page names is one of its files: the browser fetches nothing else.
  const std::string index = ReadSource("web/index.html") + ReadSource("web/term.css");
  // The "re" delimiter is needed because the pattern itself contains )", which would end a plain
  // raw string. Group 1 holds a src or href value, group 2 a quoted url().
  const std::regex ref(R"re((?:src|href)="([^"]+)"|url\("([^"]+)"\))re");
  int refs = 0;
  for (auto m = std::sregex_iterator(index.begin(), index.end(), ref); m != std::sregex_iterator(); ++m, ++refs) {
    // References are taken as relative to the root: "term.js" becomes "/term.js". An absolute
    // address would turn into a path no file has, and so fail the check below.
    const std::string target = "/" + ((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
    if (target.rfind("/data:", 0) == 0) continue;  // inline, no request
    EXPECT_EQ(host::AnswerRequest(Get(target), site).status, 200) << target;
  }
  // Inline data references count too, since the loop's increment runs on `continue`. The minimum
  // keeps the test from passing on no matches at all.
  EXPECT_GE(refs, 6);
}

}  // namespace

namespace {

// A browser's Origin header is scheme, host and optional port with no path, so even a trailing
// slash makes a setting that could not equal it.
TEST(DoorWebOrigin, TakesAnOriginAsABrowserSendsIt) {
  const struct {
    const char* value;
    bool taken;
  } rows[] = {
      {"https://bbs.example.org", true}, {"http://127.0.0.1:8023", true}, {"https://[::1]:443", true},
      {"bbs.example.org", false},        {"https://bbs.example.org/", false}, {"https://bbs.example.org/page", false},
      {"ftp://bbs.example.org", false},  {"https://", false},
  };
  for (const auto& row : rows) {
    const host::SettingsRead read = host::ReadSettings({{"DOOR_WEB_ORIGIN", row.value}}, false);
    EXPECT_EQ(read.errors.empty(), row.taken) << row.value;
    if (row.taken) EXPECT_EQ(read.settings.webOrigin, row.value);
  }
}

}  // namespace
