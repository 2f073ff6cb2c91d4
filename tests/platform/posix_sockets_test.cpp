// The POSIX sockets behind the seam, against loopback peers on ephemeral ports: Winsock's poll
// meanings (failed connect and peer close as errors), no SIGPIPE, and "no socket" never meaning fd
// 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tests/hooks/platform_hooks.h"

namespace zv::platform {
namespace {

// Drives the seam's socket calls against plain kernel sockets on loopback. RawListener supplies a
// port, and Connection pairs a non-blocking client with its accepted peer. A typical test acts on
// the raw peer by sending, closing or resetting, blocks in WaitFor until the kernel has delivered
// the event, and then checks what the polls, Send and Receive report. Checking before that wait
// would race with delivery. Tests that change the SIGPIPE disposition, descriptor 0 or the
// injected faults put them back.
constexpr int kKernelWaitMs = 5000;  // an upper bound only: loopback events come at once

// A listener on 127.0.0.1 with a port the kernel picks.
struct RawListener {
  int fd = -1;
  std::uint16_t port = 0;

  // Binding with port 0 lets the kernel choose, so the number can be read back only after bind.
  RawListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~RawListener() { CloseNow(); }
  // Resetting fd makes a second call, or the destructor after it, do nothing.
  void CloseNow() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Blocks until a connection is queued; the caller owns the returned descriptor.
  int Accept() const { return ::accept(fd, nullptr, nullptr); }
};

// Blocks on the kernel, not on a clock: returns once the event is there (or after the bound).
bool WaitFor(Socket socket, short events) {
  // poll also returns for POLLERR and POLLHUP when they were not asked for, so true means some
  // event, not necessarily the requested one. A timeout or a failed poll gives false.
  pollfd p{static_cast<int>(socket), events, 0};
  return ::poll(&p, 1, kKernelWaitMs) == 1;
}

// A non-blocking client socket connected to a fresh listener, and the accepted peer.
struct Connection {
  RawListener listener;
  Socket client = kNoSocket;
  int peer = -1;

  Connection() {
    client = OpenTcpSocket();
    SetNonBlocking(client);
    const ConnectResult result = Connect(client, "127.0.0.1", listener.port);
    EXPECT_NE(result, ConnectResult::kFailed);
    // The kernel completes the handshake from the listener's backlog, so accepting here works even
    // while Connect reports progress; POLLOUT then shows that the client side has finished.
    peer = listener.Accept();
    EXPECT_TRUE(WaitFor(client, POLLOUT));
  }
  ~Connection() {
    // A test that closes the peer itself must set it to -1, or this would close the descriptor
    // number again.
    if (peer >= 0) ::close(peer);
    Close(client);
  }
  // The client then sees a connection error instead of an orderly end of stream.
  void ResetFromPeer() {
    const linger hard{1, 0};  // close with RST instead of FIN
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(peer);
    peer = -1;
  }
};

TEST(PosixSockets, FailedNonBlockingConnectIsAnError) {
  std::uint16_t closed_port;
  {
    // The inner block destroys the listener, which leaves a port number that was just valid but
    // has nobody listening.
    RawListener gone;
    closed_port = gone.port;
  }
  const Socket s = OpenTcpSocket();
  ASSERT_NE(s, kNoSocket);
  ASSERT_TRUE(SetNonBlocking(s));
  const ConnectResult result = Connect(s, "127.0.0.1", closed_port);
  ASSERT_NE(result, ConnectResult::kConnected);
  // The refusal may also come straight from Connect, and then there is no pending result to poll
  // for.
  if (result == ConnectResult::kInProgress) {
    ASSERT_TRUE(WaitFor(s, POLLOUT));
    EXPECT_EQ(PollError(s), PollResult::kYes);
    // Reading SO_ERROR clears it in the kernel, so a second kYes cannot rest on that value alone.
    EXPECT_EQ(PollError(s), PollResult::kYes) << "reading the error does not hide it";
    EXPECT_EQ(PollWritable(s), PollResult::kNo) << "never connected, so not writable";
  }
  Close(s);
}

TEST(PosixSockets, ConnectInProgressIsNeitherErrorNorWritable) {
  // A listener that never accepts, with its backlog filled, leaves a further connect pending.
  RawListener listener;
  ::listen(listener.fd, 0);
  // These only take up places in the queue, so their connect results are ignored.
  Socket fillers[4];
  for (Socket& f : fillers) {
    f = OpenTcpSocket();
    SetNonBlocking(f);
    Connect(f, "127.0.0.1", listener.port);
  }
  const Socket s = OpenTcpSocket();
  SetNonBlocking(s);
  if (Connect(s, "127.0.0.1", listener.port) != ConnectResult::kInProgress ||
      PollWritable(s) == PollResult::kYes) {
    GTEST_SKIP() << "the kernel completed the connect despite the full backlog";
  }
  EXPECT_EQ(PollError(s), PollResult::kNo);
  EXPECT_EQ(PollReadable(s), PollResult::kNo);
  Close(s);
  for (Socket f : fillers) Close(f);
}

TEST(PosixSockets, ConnectedSocketSendsAndReceives) {
  Connection c;
  EXPECT_EQ(PollError(c.client), PollResult::kNo);
  EXPECT_EQ(PollWritable(c.client), PollResult::kYes);
  EXPECT_EQ(PollReadable(c.client), PollResult::kNo);

  EXPECT_EQ(Send(c.client, "ping", 4), 4);
  // Zero-filled and larger than the message, so the four received bytes end as a C string.
  char got[8] = {};
  EXPECT_EQ(::recv(c.peer, got, sizeof got, 0), 4);
  EXPECT_STREQ(got, "ping");

  ASSERT_EQ(::send(c.peer, "pong!", 5, 0), 5);
  ASSERT_TRUE(WaitFor(c.client, POLLIN));
  EXPECT_EQ(PollReadable(c.client), PollResult::kYes);
  // Five bytes through a three-byte buffer arrive as "pon" and then "g!".
  char buffer[3];
  EXPECT_EQ(Receive(c.client, buffer, sizeof buffer), 3) << "no more than asked for";
  EXPECT_EQ(Receive(c.client, buffer, sizeof buffer), 2);
}

TEST(PosixSockets, BlockingConnectCompletes) {
  RawListener listener;
  const Socket s = OpenTcpSocket();
  // The socket is left blocking, so Connect waits for the outcome; the backlog completes it
  // without an Accept.
  EXPECT_EQ(Connect(s, "127.0.0.1", listener.port), ConnectResult::kConnected);
  Close(s);
}

TEST(PosixSockets, PeerCloseIsAnErrorOnlyOnceItsDataIsRead) {
  Connection c;
  ASSERT_EQ(::send(c.peer, "bye", 3, 0), 3);
  ::close(c.peer);
  c.peer = -1;
  // POLLRDHUP means the close has arrived, and the data before it. The kNo below is therefore due
  // to the unread bytes, not to a close still on its way.
  ASSERT_TRUE(WaitFor(c.client, POLLRDHUP));
  EXPECT_EQ(PollError(c.client), PollResult::kNo) << "bytes sent before the close come first";
  char buffer[8];
  EXPECT_EQ(Receive(c.client, buffer, sizeof buffer), 3);
  EXPECT_EQ(PollError(c.client), PollResult::kYes);
  EXPECT_EQ(PollReadable(c.client), PollResult::kYes) << "end of stream reads at once";
  EXPECT_EQ(Receive(c.client, buffer, sizeof buffer), 0);
}

TEST(PosixSockets, ResetIsAnErrorAndSendFailsWithoutSigpipe) {
  // Default disposition: a SIGPIPE would end this test program.
  struct sigaction previous {};
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &deflt, &previous);
  Connection c;
  c.ResetFromPeer();
  ASSERT_TRUE(WaitFor(c.client, POLLERR));
  EXPECT_EQ(PollError(c.client), PollResult::kYes);
  // One send may merely pick up the reset's pending error; a later one meets the broken pipe,
  // which is what raises SIGPIPE.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(c.client, "x", 1), -1) << "send " << i;
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(PosixSockets, SendAfterPeerClosedNeverRaisesSigpipe) {
  struct sigaction previous {};
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &deflt, &previous);
  Connection c;
  ::close(c.peer);
  c.peer = -1;
  // The first send is answered with a reset; the ones after it meet a broken pipe.
  Send(c.client, "x", 1);
  // Until the reset arrives a further send could still succeed, so the wait must come first.
  ASSERT_TRUE(WaitFor(c.client, POLLERR));
  EXPECT_EQ(Send(c.client, "x", 1), -1);
  EXPECT_EQ(Send(c.client, "x", 1), -1);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(PosixSockets, ConnectRefusesTextThatIsNotDottedIPv4) {
  const Socket s = OpenTcpSocket();
  for (const char* text :
       {"", "localhost", "1.2.3", "256.1.1.1", "127.0.0.1 ", "::1", "1.2.3.4x"}) {
    EXPECT_EQ(Connect(s, text, 9), ConnectResult::kFailed) << '"' << text << '"';
  }
  Close(s);
}

TEST(PosixSockets, ResolveHostGivesDottedTextOrNothing) {
  EXPECT_EQ(ResolveHost("127.0.0.1"), "127.0.0.1");
  const std::string local = ResolveHost("localhost");
  // Searching back from position 0 is a prefix test, so any 127.x.x.x address passes.
  EXPECT_EQ(local.rfind("127.", 0), 0u) << local;
  EXPECT_EQ(ResolveHost(""), "");
}

// Redirects descriptor 0 to a pipe holding a byte for the length of a test.
struct PipeOnStandardInput {
  // Initialised before the constructor body replaces descriptor 0. It is -1 if standard input was
  // closed, and the destructor then closes 0 instead of restoring it.
  int saved = ::dup(0);
  int ends[2] = {-1, -1};
  PipeOnStandardInput() {
    EXPECT_EQ(::pipe(ends), 0);
    ::dup2(ends[0], 0);
    EXPECT_EQ(::write(ends[1], "z", 1), 1);
  }
  ~PipeOnStandardInput() {
    if (saved >= 0) {
      ::dup2(saved, 0);
      ::close(saved);
    } else {
      ::close(0);
    }
    ::close(ends[0]);
    ::close(ends[1]);
  }
};

TEST(PosixSockets, NoSocketFailsEveryCallAndLeavesDescriptorZeroAlone) {
  PipeOnStandardInput stdin_pipe;
  // A call that fell through to descriptor 0 would leave a trace: a byte taken, the descriptor
  // closed or its non-blocking flag set.
  for (const Socket s : {kNoSocket, Socket{-1}}) {
    SCOPED_TRACE(s);
    char byte;
    EXPECT_FALSE(SetNonBlocking(s));
    EXPECT_EQ(Connect(s, "127.0.0.1", 9), ConnectResult::kFailed);
    EXPECT_EQ(PollError(s), PollResult::kFailed);
    EXPECT_EQ(PollWritable(s), PollResult::kFailed);
    EXPECT_EQ(PollReadable(s), PollResult::kFailed);
    EXPECT_EQ(Send(s, "x", 1), -1);
    EXPECT_EQ(Receive(s, &byte, 1), -1);
    Shutdown(s);
    Close(s);
  }
  char byte = 0;
  // Had Receive taken the byte, this read would block, since the pipe's write end is still open.
  EXPECT_EQ(::read(0, &byte, 1), 1) << "descriptor 0 is still open and unread";
  EXPECT_EQ(byte, 'z');
  EXPECT_EQ(::fcntl(0, F_GETFL) & O_NONBLOCK, 0);
}

TEST(PosixSockets, ClosedStandardInputDoesNotMakeASocketLookAbsent) {
  // With 0 closed, the kernel would hand it to the next socket, as it gives out the lowest free
  // number.
  const int saved = ::dup(0);
  ::close(0);
  const Socket s = OpenTcpSocket();
  // Sampled before standard input is restored, because afterwards descriptor 0 would be open in
  // any case.
  const bool reopened = ::fcntl(0, F_GETFD) >= 0;
  if (saved >= 0) {
    ::dup2(saved, 0);
    ::close(saved);
  }
  EXPECT_FALSE(reopened) << "descriptor 0 is not kept by the socket";
  ASSERT_NE(s, kNoSocket);
  RawListener listener;
  EXPECT_EQ(Connect(s, "127.0.0.1", listener.port), ConnectResult::kConnected);
  Close(s);
}

TEST(PosixSockets, InjectedFaultsHitOnlyTheArmedCallOfAHealthyConnection) {
  // Built before the faults are armed, so its setup calls cannot meet them.
  Connection c;
  testing::ClearFaults();
  testing::FailCall(testing::Call::kSend, 2);
  testing::FailCall(testing::Call::kPollError);
  testing::FailCall(testing::Call::kPollWritable);
  EXPECT_EQ(PollError(c.client), PollResult::kYes) << "reads as a broken connection";
  EXPECT_EQ(PollError(c.client), PollResult::kNo);
  // An injected fault gives kFailed here but kYes from PollError.
  EXPECT_EQ(PollWritable(c.client), PollResult::kFailed);
  EXPECT_EQ(PollWritable(c.client), PollResult::kYes);
  EXPECT_EQ(Send(c.client, "a", 1), 1);
  EXPECT_EQ(Send(c.client, "b", 1), -1);
  EXPECT_EQ(Send(c.client, "c", 1), 1);
  char got[4] = {};
  ASSERT_TRUE(WaitFor(c.peer, POLLIN));
  EXPECT_EQ(::recv(c.peer, got, sizeof got, 0), 2);
  EXPECT_STREQ(got, "ac") << "the failed send never reached the socket";
  testing::ClearFaults();
}

}  // namespace
}  // namespace zv::platform
