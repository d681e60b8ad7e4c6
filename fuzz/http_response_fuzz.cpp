// The HTTP client reading a server's response that arrives in pieces. The server is this
// harness on 127.0.0.1 port 80 of a network namespace of our own, so a "Location" can
// send the client anywhere without a packet leaving the machine.
// Input: byte 0 decides the cut into pieces, byte 1 holds flags (bit 0: through a proxy,
// bit 1: with credentials), the rest is what the server sends before it closes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "scan/http_client.h"

using namespace sentrel;
using fuzz::Check;

namespace {

struct Harness {
  EventLoop loop;
  fuzz::Listener listener{80};
  // The first connection is the one the response goes to; later ones (the client
  // following a "Location" back here) are turned away.
  int peer = -1;
  bool wantPeer = false;

  Harness() {
    SetCurrentLoop(&loop);
    loop.Watch(listener.Fd(), EPOLLIN, [this](uint32_t) {
      for (int fd; (fd = listener.Accept()) >= 0;) {
        if (wantPeer) {
          peer = fd;
          wantPeer = false;
        } else {
          fuzz::CloseAbortive(fd);
        }
      }
    });
  }
};

bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// What the client must make of the response, worked out line by line: where the body
// starts, and whether the header ends the request first (an error status, a relocation).
struct Expected {
  bool headerEnds = false;
  size_t bodyStart = 0;
  bool errorStatus = false;
  bool relocates = false;
};

Expected Expect(std::string_view response) {
  Expected e;
  size_t pos = 0;
  for (;;) {
    size_t lf = response.find('\n', pos);
    if (lf == std::string_view::npos) return e;
    std::string_view line = response.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      e.headerEnds = true;
      e.bodyStart = pos;
      return e;
    }
    if (StartsWith(line, "HTTP/1.0") || StartsWith(line, "HTTP/1.1")) {
      int code = 0;
      bool digits = line.size() >= 12;
      for (size_t i = 9; digits && i < 12; ++i) {
        digits = line[i] >= '0' && line[i] <= '9';
        code = code * 10 + (line[i] - '0');
      }
      if (digits && code >= 400) {
        e.errorStatus = true;
        return e;
      }
      continue;
    }
    size_t colon = line.find(':');
    if (colon == 8) {
      std::string name(line.substr(0, 8));
      for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (name == "location") e.relocates = true;
    }
  }
}

// The request to its end, then a mark that it ended.
Task<void> FetchAndMark(HttpRequest& client, bool& done) {
  co_await client.Fetch();
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::EnterPrivateNetwork() || size < 2) return 0;
  static Harness* h = new Harness;
  const bool viaProxy = data[1] & 1;
  const bool credentials = data[1] & 2;
  std::string_view response(reinterpret_cast<const char*>(data) + 2, size - 2);

  HttpRequest client;
  std::string expectedRequest;
  if (viaProxy) {
    client.url = "http://www.example.test:8080/status/index.html";
    client.proxy = "127.0.0.1";
    expectedRequest =
        "GET http://www.example.test:8080/status/index.html HTTP/1.0\r\nHost: www.example.test\r\n";
  } else {
    client.url = "http://127.0.0.1/status/index.html";
    expectedRequest = "GET /status/index.html HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  }
  expectedRequest += "Pragma: no-cache\r\n";
  if (credentials) {
    client.username = "monitor";
    client.password = "s3cret";
    expectedRequest += "Authorization: Basic bW9uaXRvcjpzM2NyZXQ=\r\n";
  }
  expectedRequest += "\r\n";

  std::string body;
  bool done = false;
  client.onDocData = [&](const char* d, size_t n) { body.append(d, n); };
  h->peer = -1;
  h->wantPeer = true;
  TaskGroup requestTask;
  requestTask.Start(FetchAndMark(client, done), "fuzz");
  Check(h->loop.WaitUntil([&] { return h->peer >= 0 || done; }, 5000), "the client connects");
  Check(!done, "the client reaches the server");
  int peer = h->peer;

  std::string request;
  fuzz::Pieces pieces(data[0], response);
  std::string_view piece;
  while (!done && pieces.Next(piece)) {
    if (!fuzz::SendAll(peer, piece, h->loop)) break;
    h->loop.Pump();
    fuzz::DrainInto(peer, request);
  }
  fuzz::DrainInto(peer, request);
  shutdown(peer, SHUT_WR);
  // A "Location" without a host leaves the request waiting in the lookup state until its
  // owner gives it up; anything else ends once the server has closed.
  auto waitsForAbort = [&] {
    return client.state() == HttpRequest::State::DnsLookup && client.connectHost.empty();
  };
  Check(h->loop.WaitUntil([&] { return done || waitsForAbort(); }, 10000),
        "the request ends once the server closed");
  if (!done) {
    requestTask.CancelAll();
    client.Aborted();
  }
  fuzz::CloseAbortive(peer);
  h->wantPeer = false;

  Check(client.state() == HttpRequest::State::Ready, "the client is ready again");
  Check(client.rcvdCount == static_cast<int64_t>(body.size()), "every body byte is counted");
  Check(request == expectedRequest, "the request goes out as it should");
  Expected e = Expect(response);
  if (!e.headerEnds || e.errorStatus || e.relocates) {
    Check(body.empty(), "no body without the end of the header");
  } else {
    // The body is exactly what follows the header, however the pieces fell.
    Check(body == response.substr(e.bodyStart), "the body is the rest of the response");
  }
  if (e.errorStatus) Check(client.statusCode >= 400, "an error status ends the request");
  return 0;
}
