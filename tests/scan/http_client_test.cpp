#include "scan/http_client.h"

#include "platform/error.h"
#include "support/loopback_server.h"
#include "support/test_env.h"

namespace sentrel::test {
namespace {

using Reply = LoopbackServer::Reply;

TEST(UrlTest, SplitsAsTheCheckReadsUrls) {
  UrlParts p = SplitUrl("webhost/index.html");
  EXPECT_EQ(p.scheme, "");
  EXPECT_EQ(p.host, "webhost");
  EXPECT_EQ(p.port, "");
  EXPECT_EQ(p.path, "/index.html");

  p = SplitUrl("http://joe:se:cret@H:8080/a/b?c=d");
  EXPECT_EQ(p.scheme, "http");
  EXPECT_TRUE(p.hasCredentials);
  EXPECT_EQ(p.user, "joe");
  EXPECT_EQ(p.password, "se:cret");
  EXPECT_EQ(p.host, "H");
  EXPECT_EQ(p.port, "8080");
  EXPECT_EQ(p.path, "/a/b?c=d");

  p = SplitUrl("https://a@b@H");  // the last "@" ends the credentials
  EXPECT_EQ(p.user, "a@b");
  EXPECT_EQ(p.host, "H");
  EXPECT_EQ(p.path, "");

  p = SplitUrl("/only/a/path");
  EXPECT_EQ(p.host, "");
  EXPECT_EQ(p.path, "/only/a/path");
}

TEST(UrlTest, RelocationTargets) {
  UrlParts base = SplitUrl("http://H:8080/dir/page.html?q=1");
  UrlParts r = ResolveLocation(base, "/other");
  EXPECT_EQ(r.host, "H");
  EXPECT_EQ(r.port, "8080");
  EXPECT_EQ(r.path, "/other");

  r = ResolveLocation(base, "http://elsewhere/x");
  EXPECT_EQ(r.host, "elsewhere");
  EXPECT_EQ(r.port, "") << "an absolute location without a port means port 80";
  EXPECT_EQ(r.path, "/x");

  r = ResolveLocation(base, "http://elsewhere:81/x");
  EXPECT_EQ(r.port, "81");

  r = ResolveLocation(base, "//cdn/y");
  EXPECT_EQ(r.scheme, "http");
  EXPECT_EQ(r.host, "cdn");
  EXPECT_EQ(r.path, "/y");

  EXPECT_EQ(ResolveLocation(base, "next.html").path, "/dir/next.html");
  EXPECT_EQ(ResolveLocation(base, "?q=2").path, "/dir/page.html?q=2");
  EXPECT_EQ(ResolveLocation(base, "go?to=http://x/").path, "/dir/go?to=http://x/");
  EXPECT_EQ(ResolveLocation(SplitUrl("http://H"), "rel").path, "/rel");
}

TEST(UrlTest, HttpsRoutes) {
  // Direct: TLS, port 443 unless named; the scheme is read without regard to case.
  RequestRoute r = RouteRequest(SplitUrl("HTTPS://H/a?b"), "", "");
  EXPECT_TRUE(r.tls);
  EXPECT_EQ(r.connectHost, "H");
  EXPECT_EQ(r.connectPort, "443");
  EXPECT_EQ(r.requestUri, "/a?b");
  EXPECT_EQ(r.tunnel, "");
  EXPECT_EQ(RouteRequest(SplitUrl("https://H:8443"), "", "").connectPort, "8443");
  EXPECT_FALSE(RouteRequest(SplitUrl("http://H"), "", "").tls);
  EXPECT_FALSE(RouteRequest(SplitUrl("H/x"), "", "").tls);

  // Through a proxy: a tunnel to host:port, and inside it the request of a direct
  // connection. Nothing the URL holds can add a line to the CONNECT request.
  r = RouteRequest(SplitUrl("https://H/a"), "P", "3128");
  EXPECT_TRUE(r.tls);
  EXPECT_EQ(r.connectHost, "P");
  EXPECT_EQ(r.connectPort, "3128");
  EXPECT_EQ(r.tunnel, "H:443");
  EXPECT_EQ(r.requestUri, "/a");
  EXPECT_EQ(r.hostName, "H");
  EXPECT_EQ(RouteRequest(SplitUrl("https://H:8443/"), "P:81", "3128").tunnel, "H:8443");
  EXPECT_EQ(RouteRequest(SplitUrl("https://H\r\nX y/"), "P", "").tunnel, "H%0D%0AX%20y:443");
  EXPECT_EQ(RouteRequest(SplitUrl("http://H:8080/a"), "P", "3128").requestUri, "http://H:8080/a");

  // Relocations change the scheme, and with it the port.
  UrlParts plain = SplitUrl("http://H:8080/a");
  UrlParts secure = ResolveLocation(plain, "https://H/b");
  EXPECT_EQ(RouteRequest(secure, "", "").connectPort, "443");
  EXPECT_EQ(RouteRequest(ResolveLocation(secure, "/c"), "", "").connectPort, "443");
  EXPECT_TRUE(RouteRequest(ResolveLocation(secure, "//cdn/d"), "", "").tls);
  EXPECT_FALSE(RouteRequest(ResolveLocation(secure, "http://H/e"), "", "").tls);
  EXPECT_EQ(RouteRequest(ResolveLocation(secure, "http://H/e"), "", "").connectPort, "80");
}

// IPv6 addresses stand in brackets in a URL, with or without a port after them; the
// brackets come back wherever the host is written into a request, and go where the
// address itself is needed (the lookup, the certificate check).
TEST(UrlTest, Ipv6AddressesInBrackets) {
  UrlParts p = SplitUrl("http://u:pw@[::1]:8080/a");
  EXPECT_EQ(p.host, "::1");
  EXPECT_EQ(p.port, "8080");
  EXPECT_EQ(p.path, "/a");
  EXPECT_EQ(p.user, "u");
  p = SplitUrl("https://[2001:db8::5]/");
  EXPECT_EQ(p.host, "2001:db8::5");
  EXPECT_EQ(p.port, "");
  EXPECT_EQ(SplitUrl("[::1]").host, "::1");

  RequestRoute r = RouteRequest(SplitUrl("http://[::1]:8080/a"), "", "");
  EXPECT_EQ(r.connectHost, "::1");
  EXPECT_EQ(r.connectPort, "8080");
  EXPECT_EQ(r.hostName, "[::1]");
  EXPECT_EQ(RouteRequest(SplitUrl("https://[::1]/"), "", "").connectPort, "443");

  // A proxy at an IPv6 address: bare (its port from the proxy port setting) or in
  // brackets with a port; the absolute URL and the CONNECT target keep their brackets.
  r = RouteRequest(SplitUrl("http://[2001:db8::5]:8080/a"), "::1", "3128");
  EXPECT_EQ(r.connectHost, "::1");
  EXPECT_EQ(r.connectPort, "3128");
  EXPECT_EQ(r.requestUri, "http://[2001:db8::5]:8080/a");
  EXPECT_EQ(r.hostName, "[2001:db8::5]");
  r = RouteRequest(SplitUrl("https://[2001:db8::5]/a"), "[::1]:8888", "3128");
  EXPECT_EQ(r.connectHost, "::1");
  EXPECT_EQ(r.connectPort, "8888");
  EXPECT_EQ(r.tunnel, "[2001:db8::5]:443");
  EXPECT_EQ(RouteRequest(SplitUrl("http://H/"), "2001:db8::5", "81").connectHost, "2001:db8::5");

  HttpRequest request;
  request.url = "http://[::1]:8080/a";
  r = RouteRequest(SplitUrl(request.url), "", "");
  request.hostName = r.hostName;
  request.requestUri = r.requestUri;
  EXPECT_EQ(request.RequestText(), "GET /a HTTP/1.0\r\nHost: [::1]\r\nPragma: no-cache\r\n\r\n");

  EXPECT_EQ(UrlProblem("http://[::1]:8080/"), "");
  EXPECT_EQ(UrlProblem("http://[::1]/"), "");
  EXPECT_EQ(UrlProblem("http://::1/"),
            "an IPv6 address in a URL stands in brackets, as in http://[::1]:8080/");
  EXPECT_EQ(UrlProblem("http://[example]/"), "[example] is no IPv6 address");
  EXPECT_EQ(UrlProblem("http://[::1]:99999/"), "port 99999 is no TCP port");
  for (const char* proxy : {"::1", "2001:db8::5", "[::1]:3128", "[::1]", "127.0.0.1:8080", "P"})
    EXPECT_EQ(ProxyProblem(proxy), "") << proxy;
  EXPECT_EQ(ProxyProblem("::1::2"), "::1::2 is no IPv6 address");
  EXPECT_EQ(ProxyProblem("[::1]:0"), "port 0 is no TCP port");
}

TEST(UrlTest, Base64) {
  EXPECT_EQ(Base64Encode("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(Base64Encode("\xff\xfe"), "//4=");
}

class HttpClientTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    clock_.SetAutoAdvance(false);
  }
  // Runs one request to its end; the body pieces are joined into body_, done_ is its
  // request error code.
  void Fetch(HttpRequest& r) {
    body_.clear();
    r.onDocData = [&](const char* d, size_t n) { body_.append(d, n); };
    RunToCompletion(r.Fetch());
    done_ = r.requestErrorCode;
    EXPECT_EQ(r.state(), HttpRequest::State::Ready);
  }
  int done_ = -1;
  std::string body_;
};

TEST_F(HttpClientTest, RequestBytesDirectProxyAndCredentials) {
  LoopbackServer server(
      [](const std::string&) { return Reply::Bytes("HTTP/1.0 200 OK\r\n\r\nok"); });
  const std::string port = std::to_string(server.Port());

  HttpRequest direct;
  direct.url = "127.0.0.1:" + port + "/index.html";
  Fetch(direct);
  EXPECT_EQ(server.Requests().back(),
            "GET /index.html HTTP/1.0\r\nHost: 127.0.0.1\r\nPragma: no-cache\r\n\r\n");

  HttpRequest bare;
  bare.url = "http://127.0.0.1:" + port;
  Fetch(bare);
  EXPECT_EQ(server.Requests().back(),
            "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nPragma: no-cache\r\n\r\n");

  // Through a proxy: the connection goes to the proxy, the request line carries the
  // absolute URL with the URL's own port, the Host header the URL's host alone.
  HttpRequest proxied;
  proxied.url = "http://webhost:8080/";
  proxied.proxy = "127.0.0.1";
  proxied.proxyPort = port;
  Fetch(proxied);
  EXPECT_EQ(server.Requests().back(),
            "GET http://webhost:8080/ HTTP/1.0\r\nHost: webhost\r\nPragma: no-cache\r\n\r\n");

  HttpRequest proxyWithPort;
  proxyWithPort.url = "webhost/a";
  proxyWithPort.proxy = "127.0.0.1:" + port;
  proxyWithPort.proxyPort = "1";  // the proxy text's own port wins
  Fetch(proxyWithPort);
  EXPECT_EQ(server.Requests().back(),
            "GET http://webhost/a HTTP/1.0\r\nHost: webhost\r\nPragma: no-cache\r\n\r\n");

  // Credentials in the URL replace the monitor's.
  HttpRequest creds;
  creds.url = "http://Aladdin:open sesame@127.0.0.1:" + port + "/private";
  creds.username = "other";
  creds.password = "secret";
  Fetch(creds);
  EXPECT_EQ(server.Requests().back(),
            "GET /private HTTP/1.0\r\nHost: 127.0.0.1\r\nPragma: no-cache\r\n"
            "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");

  HttpRequest monitorCreds;
  monitorCreds.url = "http://127.0.0.1:" + port + "/";
  monitorCreds.username = "joe";
  Fetch(monitorCreds);
  EXPECT_NE(server.Requests().back().find("Authorization: Basic am9lOg==\r\n"), std::string::npos);
}

TEST_F(HttpClientTest, ResponsesStatusLineHeadersAndBody) {
  std::string next;
  LoopbackServer server([&](const std::string&) { return Reply::Bytes(next); });
  const std::string url = server.Url("/");

  next =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nHello, longer than "
      "said";
  HttpRequest ok;
  ok.url = url;
  Fetch(ok);
  EXPECT_EQ(done_, 0);
  EXPECT_EQ(ok.statusCode, 200);
  EXPECT_EQ(ok.reasonPhrase, "OK");
  EXPECT_EQ(ok.contentType, "text/html");
  EXPECT_EQ(ok.contentLength, 2);
  EXPECT_EQ(body_, "Hello, longer than said") << "the body runs until the server closes";
  EXPECT_EQ(ok.rcvdCount, 23);

  next = "HTTP/1.0 404 Not Found\nServer: x\n\nsorry";  // bare LF line ends too
  HttpRequest missing;
  missing.url = url;
  Fetch(missing);
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_EQ(missing.reasonPhrase, "Not Found");
  EXPECT_EQ(missing.rcvdCount, 0) << "no body is read after an error status";
  EXPECT_TRUE(missing.rcvdHeader.size() == 1u) << "closed right after the status line";

  next = "HTTP/1.0 200 OK\r\n\r\n";
  HttpRequest empty;
  empty.url = url;
  Fetch(empty);
  EXPECT_EQ(empty.statusCode, 200);
  EXPECT_EQ(empty.rcvdCount, 0);

  next = "";
  HttpRequest nothing;
  nothing.url = url;
  Fetch(nothing);
  EXPECT_EQ(nothing.statusCode, 0);
  EXPECT_EQ(nothing.reasonPhrase, "");
  EXPECT_EQ(done_, 0);
}

TEST_F(HttpClientTest, RelocationsAreFollowedAndLoopsEnd) {
  LoopbackServer target(
      [](const std::string&) { return Reply::Bytes("HTTP/1.0 200 Fine\r\n\r\nthere"); });
  std::string absolute = target.Url("/there");
  LoopbackServer server([&](const std::string& request) {
    if (request.rfind("GET /start ", 0) == 0)
      return Reply::Bytes("HTTP/1.0 302 Found\r\nLocation: /moved\r\n\r\n");
    if (request.rfind("GET /moved ", 0) == 0)
      return Reply::Bytes("HTTP/1.0 301 Moved\r\nlocation: " + absolute + "\r\n\r\n");
    return Reply::Bytes("HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
  });

  HttpRequest r;
  r.url = server.Url("/start");
  Fetch(r);
  EXPECT_EQ(r.statusCode, 200);
  EXPECT_EQ(r.reasonPhrase, "Fine");
  EXPECT_EQ(body_, "there");
  EXPECT_EQ(r.relocations, 2);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].substr(0, 22), "GET /moved HTTP/1.0\r\nH");
  EXPECT_EQ(target.Requests().at(0).substr(0, 20), "GET /there HTTP/1.0\r");

  HttpRequest loop;
  loop.url = server.Url("/loop");
  Fetch(loop);
  EXPECT_EQ(loop.statusCode, 404);
  EXPECT_EQ(loop.reasonPhrase, "Too many relocations (more than 20)");
  EXPECT_EQ(server.Requests().size(), 2u + 21u);
}

TEST_F(HttpClientTest, TransportFailuresAndTheirReasons) {
  HttpRequest unknown;
  unknown.url = "http://no such host/";
  Fetch(unknown);
  EXPECT_EQ(unknown.statusCode, 404);
  EXPECT_EQ(unknown.reasonPhrase, "can't resolve hostname to IP address");

  ClosedPort closed;
  HttpRequest refused;
  refused.url = "http://localhost:" + std::to_string(closed.Port()) + "/";
  Fetch(refused);
  EXPECT_EQ(refused.statusCode, 404);
  EXPECT_EQ(refused.reasonPhrase, "Connection refused (Error #10061)");
  EXPECT_EQ(done_, 0);

  HttpRequest badPort;
  badPort.url = "http://127.0.0.1:http/";
  Fetch(badPort);
  EXPECT_EQ(badPort.reasonPhrase, "can't connect: Invalid argument (Error #10022)");
  EXPECT_EQ(done_, 10022);
}

TEST_F(HttpClientTest, ARequestWaitsUntilGivenUpOrUntilItsDeadline) {
  // Nothing to contact: the request waits until its owner gives it up.
  TaskGroup group;
  HttpRequest noHost;
  noHost.url = "/just/a/path";
  group.Start(noHost.Fetch(), "test");
  loop_->Pump();
  EXPECT_EQ(noHost.state(), HttpRequest::State::DnsLookup) << "it waits to be given up";
  group.CancelAll();
  noHost.Aborted();
  EXPECT_EQ(noHost.state(), HttpRequest::State::Ready);
  EXPECT_EQ(noHost.statusCode, 404);
  EXPECT_EQ(noHost.reasonPhrase, "Connection aborted on request");
  EXPECT_EQ(noHost.requestErrorCode, 3);

  // A silent server: the request waits for the header; given up, its connection goes.
  LoopbackServer silent([](const std::string&) { return Reply::Silent(); });
  HttpRequest waiting;
  waiting.url = silent.Url("/");
  group.Start(waiting.Fetch(), "test");
  ASSERT_TRUE(WaitReal([&] { return waiting.state() == HttpRequest::State::WaitingHeader; }));
  group.CancelAll();
  ASSERT_TRUE(WaitReal([&] { return silent.Connections().at(0)->peerClosed; }));

  // With a deadline, every wait ends by it.
  clock_.SetAutoAdvance(true);
  for (const std::string& url : {silent.Url("/"), std::string("/no/host")}) {
    HttpRequest timed;
    timed.url = url;
    const int64_t start = clock_.MonotonicMs();
    timed.deadlineMs = start + 30000;
    RunToCompletion(timed.Fetch());
    EXPECT_TRUE(timed.timedOut) << url;
    EXPECT_EQ(clock_.MonotonicMs() - start, 30000) << url;
  }
}

}  // namespace
}  // namespace sentrel::test
