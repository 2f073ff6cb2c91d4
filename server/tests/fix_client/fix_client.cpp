// The tests' FIX initiator on QuickFIX: a SocketInitiator with a file store in the test's
// folder, the gateway's data dictionary, and a log of its own that records every message in
// memory instead of writing files. The plain interface and what each call promises are in its
// header.
#include "server/tests/fix_client/fix_client.h"

#include <quickfix/Application.h>
#include <quickfix/FileStore.h>
#include <quickfix/Log.h>
#include <quickfix/Message.h>
#include <quickfix/Session.h>
#include <quickfix/SessionSettings.h>
#include <quickfix/SocketInitiator.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "server/fix/tags.h"

namespace zve {
namespace testing {
namespace {

const char kSoh = '\x01';

// The wire text with '|' for SOH and the password's value hidden.
std::string Printable(const std::string& wire) {
  FixMessage message = FixMessage::Parse(wire);
  for (FixField& field : message.fields) {
    if (field.tag == fix::tag::kPassword) field.value = "***";
  }
  return message.Text();
}

// The repeating groups the tests send; a member whose tag is the delimiter starts an entry.
struct GroupSpec {
  int count;
  std::vector<int> members;  // the delimiter first
};
const std::vector<GroupSpec>& Groups() {
  static const std::vector<GroupSpec> groups = {
      {146, {55, 48, 22}},                   // NoRelatedSym: Symbol, SecurityID, SecurityIDSource
      {267, {269}},                          // NoMDEntryTypes: MDEntryType
      {268, {279, 269, 55, 270, 271, 290}},  // NoMDEntries
  };
  return groups;
}

const GroupSpec* GroupOf(int tag) {
  for (const GroupSpec& spec : Groups()) {
    if (spec.count == tag) return &spec;
  }
  return nullptr;
}

bool IsMember(const GroupSpec& spec, int tag) {
  for (int member : spec.members) {
    if (member == tag) return true;
  }
  return false;
}

// Adds the group whose count is fields[at] and whose members follow it; returns the index after
// the last member. QuickFIX writes the count from the entries; with no members, the count as
// given.
std::size_t AddGroup(FIX::Message& message, const FixFields& fields, std::size_t at,
                     const GroupSpec& spec) {
  std::size_t next = at + 1;
  std::unique_ptr<FIX::Group> entry;
  for (; next < fields.size() && IsMember(spec, fields[next].tag); ++next) {
    if (!entry || fields[next].tag == spec.members.front()) {
      if (entry) message.addGroup(*entry);
      entry.reset(new FIX::Group(spec.count, spec.members.front()));
    }
    entry->setField(fields[next].tag, fields[next].value);
  }
  if (entry) {
    message.addGroup(*entry);
  } else {
    message.setField(fields[at].tag, fields[at].value);
  }
  return next;
}

FIX::Message Build(const std::string& type, const FixFields& fields) {
  FIX::Message message;
  message.getHeader().setField(FIX::MsgType(type));
  for (std::size_t i = 0; i < fields.size();) {
    const FixField& field = fields[i];
    if (const GroupSpec* spec = GroupOf(field.tag)) {
      i = AddGroup(message, fields, i, *spec);
      continue;
    }
    if (FIX::Message::isHeaderField(field.tag)) {
      message.getHeader().setField(field.tag, field.value);
    } else {
      // Not overwriting, so that a test can send a tag twice.
      message.setField(FIX::StringField(field.tag, field.value), false);
    }
    ++i;
  }
  return message;
}

using Clock = std::chrono::steady_clock;

}  // namespace

FixMessage FixMessage::Parse(const std::string& wire) {
  FixMessage message;
  std::size_t start = 0;
  while (start < wire.size()) {
    std::size_t end = wire.find(kSoh, start);
    if (end == std::string::npos) end = wire.size();
    const std::size_t equals = wire.find('=', start);
    if (equals != std::string::npos && equals < end) {
      FixField field{std::atoi(wire.substr(start, equals - start).c_str()),
                     wire.substr(equals + 1, end - equals - 1)};
      if (field.tag == 35 && message.type.empty()) message.type = field.value;
      message.fields.push_back(field);
    }
    start = end + 1;
  }
  return message;
}

std::string FixMessage::Get(int tag) const {
  for (const FixField& field : fields) {
    if (field.tag == tag) return field.value;
  }
  return "";
}

bool FixMessage::Has(int tag) const {
  for (const FixField& field : fields) {
    if (field.tag == tag) return true;
  }
  return false;
}

std::vector<std::string> FixMessage::All(int tag) const {
  std::vector<std::string> values;
  for (const FixField& field : fields) {
    if (field.tag == tag) values.push_back(field.value);
  }
  return values;
}

std::string FixMessage::Text() const {
  std::string text;
  for (const FixField& field : fields) {
    if (!text.empty()) text += '|';
    text += std::to_string(field.tag) + "=" + field.value;
  }
  return text;
}

// QuickFIX calls the application and the log on its own thread; everything they touch is under
// the mutex. The log doubles as the record of received messages, since it sees each one as it
// arrives, before QuickFIX checks it, and so also those that the session refuses.
class FixClient::Impl final : public FIX::Application, public FIX::Log, public FIX::LogFactory {
 public:
  explicit Impl(FixOptions options)
      : options_(std::move(options)), id_("FIX.4.4", options_.sender, options_.target) {}
  ~Impl() override { Stop(); }

  bool Start();
  void Stop();
  void Drop();
  bool Send(const std::string& type, const FixFields& fields);
  bool WaitState(bool logged_on, int timeout_ms);
  bool LoggedOn() const;
  std::vector<FixMessage> Received() const;
  std::vector<FixMessage> Sent() const;
  std::size_t Count() const;
  FixMessage WaitFor(const Match& match, int timeout_ms, std::size_t from) const;
  std::string Transcript() const;
  int NextSenderSeq() const;
  int NextTargetSeq() const;

  // FIX::Application
  void onCreate(const FIX::SessionID&) override {}
  void onLogon(const FIX::SessionID&) override { SetState(State::kLoggedOn); }
  void onLogout(const FIX::SessionID&) override;
  void toAdmin(FIX::Message& message, const FIX::SessionID&) override;
  void toApp(FIX::Message&, const FIX::SessionID&) throw(FIX::DoNotSend) override {
    if (dropping_) throw FIX::DoNotSend();
  }
  void fromAdmin(const FIX::Message&,
                 const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                              FIX::IncorrectTagValue, FIX::RejectLogon) override {}
  void fromApp(const FIX::Message&,
               const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                            FIX::IncorrectTagValue,
                                            FIX::UnsupportedMessageType) override {}

  // FIX::Log
  void clear() override {}
  void backup() override {}
  void onIncoming(const std::string& wire) override;
  void onOutgoing(const std::string& wire) override;
  void onEvent(const std::string& text) override { Note("event " + text); }

  // FIX::LogFactory: this object is the log of the initiator and of its one session.
  FIX::Log* create() override { return this; }
  FIX::Log* create(const FIX::SessionID&) override { return this; }
  void destroy(FIX::Log*) override {}

 private:
  enum class State { kIdle, kConnecting, kLoggedOn, kEnded };

  FIX::SessionSettings Settings() const;
  void SetState(State state);
  void Note(const std::string& line);
  void TearDown();

  const FixOptions options_;
  const FIX::SessionID id_;
  std::unique_ptr<FIX::FileStoreFactory> store_;
  std::unique_ptr<FIX::SocketInitiator> initiator_;
  // While set, nothing more goes out: the connection is to end without a Logout.
  std::atomic<bool> dropping_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_ = State::kIdle;
  std::vector<FixMessage> received_, sent_;
  std::vector<std::string> transcript_;
  int sender_seq_ = 0, target_seq_ = 0;  // as they were when the session last stopped
};

FIX::SessionSettings FixClient::Impl::Settings() const {
  FIX::Dictionary session;
  session.setString("ConnectionType", "initiator");
  session.setString("SocketConnectHost", options_.host);
  session.setInt("SocketConnectPort", options_.port);
  if (!options_.source_host.empty()) {
    session.setString("SocketConnectSourceHost", options_.source_host);
  }
  session.setInt("HeartBtInt", options_.heartbeat_seconds);
  session.setString("StartTime", "00:00:00");  // the same start and end: all day
  session.setString("EndTime", "00:00:00");
  // The gateway's own dictionary: without one QuickFIX refuses any repeated tag, and so every
  // repeating group. Fields it does not know are let through, so that a test can send them.
  session.setBool("UseDataDictionary", true);
  session.setString("DataDictionary", ZVE_FIX_DICTIONARY);
  session.setBool("AllowUnknownMsgFields", true);
  session.setBool("ValidateUserDefinedFields", false);
  session.setBool("ValidateFieldsOutOfOrder", false);
  session.setBool("ResetOnLogon", options_.reset_on_logon);
  session.setString("FileStorePath", options_.store_folder);
  // One connection per Start(): a test decides when a session comes back.
  session.setInt("ReconnectInterval", 3600);
  session.setInt("LogonTimeout", 5);
  session.setInt("LogoutTimeout", 2);
  FIX::SessionSettings settings;
  settings.set(id_, session);
  return settings;
}

bool FixClient::Impl::Start() {
  if (initiator_) return false;
  try {
    const FIX::SessionSettings settings = Settings();
    store_.reset(new FIX::FileStoreFactory(options_.store_folder));
    initiator_.reset(new FIX::SocketInitiator(*this, *store_, settings, *this));
    SetState(State::kConnecting);
    initiator_->start();
    return true;
  } catch (const std::exception& e) {
    Note(std::string("event start failed: ") + e.what());
    initiator_.reset();
    store_.reset();
    SetState(State::kIdle);
    return false;
  }
}

void FixClient::Impl::Stop() {
  if (!initiator_) return;
  FIX::Session* session = FIX::Session::lookupSession(id_);
  if (session && session->isLoggedOn()) {
    session->logout();
    WaitState(false, 3000);
  }
  TearDown();
}

void FixClient::Impl::Drop() {
  if (!initiator_) return;
  dropping_ = true;
  TearDown();
  dropping_ = false;
}

// Stopping joins QuickFIX's thread (within its one-second poll); destroying the initiator
// closes any socket still open.
void FixClient::Impl::TearDown() {
  const int sender = NextSenderSeq(), target = NextTargetSeq();
  initiator_->stop(true);
  initiator_.reset();
  store_.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  sender_seq_ = sender;
  target_seq_ = target;
  if (state_ != State::kEnded) transcript_.push_back("event connection closed by the test");
  state_ = State::kEnded;
  changed_.notify_all();
}

void FixClient::Impl::onLogout(const FIX::SessionID& id) {
  // The session is over: keep QuickFIX from connecting again on its own.
  if (FIX::Session* session = FIX::Session::lookupSession(id)) session->logout();
  SetState(State::kEnded);
}

void FixClient::Impl::toAdmin(FIX::Message& message, const FIX::SessionID&) {
  // sendRaw catches this and sends nothing.
  if (dropping_) throw FIX::IOException("dropping the connection");
  if (message.getHeader().getField(fix::tag::kMsgType) == "A") {
    message.setField(fix::tag::kUsername, options_.sender);
    if (!options_.password.empty()) message.setField(fix::tag::kPassword, options_.password);
  }
}

void FixClient::Impl::onIncoming(const std::string& wire) {
  FixMessage message = FixMessage::Parse(wire);
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.push_back("in    " + Printable(wire));
  received_.push_back(std::move(message));
  changed_.notify_all();
}

void FixClient::Impl::onOutgoing(const std::string& wire) {
  FixMessage message = FixMessage::Parse(wire);
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.push_back("out   " + Printable(wire));
  sent_.push_back(std::move(message));
}

void FixClient::Impl::Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.push_back(line);
}

void FixClient::Impl::SetState(State state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
  changed_.notify_all();
}

bool FixClient::Impl::WaitState(bool logged_on, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return logged_on ? state_ == State::kLoggedOn : state_ == State::kEnded;
  });
}

bool FixClient::Impl::LoggedOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::kLoggedOn;
}

bool FixClient::Impl::Send(const std::string& type, const FixFields& fields) {
  FIX::Message message = Build(type, fields);
  try {
    return FIX::Session::sendToTarget(message, id_);
  } catch (const FIX::SessionNotFound&) {
    return false;
  }
}

std::vector<FixMessage> FixClient::Impl::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<FixMessage> FixClient::Impl::Sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::size_t FixClient::Impl::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.size();
}

FixMessage FixClient::Impl::WaitFor(const Match& match, int timeout_ms, std::size_t from) const {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t next = from;
  for (;;) {
    for (; next < received_.size(); ++next) {
      if (match(received_[next])) return received_[next];
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
        next == received_.size()) {
      return FixMessage();
    }
  }
}

std::string FixClient::Impl::Transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = options_.sender + "'s FIX session:\n";
  for (const std::string& line : transcript_) text += "  " + line + "\n";
  return text;
}

int FixClient::Impl::NextSenderSeq() const {
  if (initiator_) {
    if (FIX::Session* session = FIX::Session::lookupSession(id_)) {
      return session->getExpectedSenderNum();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return sender_seq_;
}

int FixClient::Impl::NextTargetSeq() const {
  if (initiator_) {
    if (FIX::Session* session = FIX::Session::lookupSession(id_)) {
      return session->getExpectedTargetNum();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return target_seq_;
}

FixClient::FixClient(FixOptions options) : impl_(new Impl(std::move(options))) {}
FixClient::~FixClient() = default;

bool FixClient::Start() {
  return impl_->Start();
}
bool FixClient::WaitLoggedOn(int timeout_ms) {
  return impl_->WaitState(true, timeout_ms);
}
bool FixClient::LoggedOn() const {
  return impl_->LoggedOn();
}
bool FixClient::WaitEnded(int timeout_ms) {
  return impl_->WaitState(false, timeout_ms);
}
void FixClient::Stop() {
  impl_->Stop();
}
void FixClient::Drop() {
  impl_->Drop();
}
bool FixClient::Send(const std::string& type, const FixFields& fields) {
  return impl_->Send(type, fields);
}
std::vector<FixMessage> FixClient::Received() const {
  return impl_->Received();
}
std::vector<FixMessage> FixClient::Sent() const {
  return impl_->Sent();
}
std::size_t FixClient::ReceivedCount() const {
  return impl_->Count();
}
FixMessage FixClient::WaitFor(const Match& match, int timeout_ms, std::size_t from) const {
  return impl_->WaitFor(match, timeout_ms, from);
}
bool FixClient::NoneFor(const Match& match, int quiet_ms, std::size_t from) const {
  return impl_->WaitFor(match, quiet_ms, from).empty();
}
std::string FixClient::Transcript() const {
  return impl_->Transcript();
}
int FixClient::NextSenderSeq() const {
  return impl_->NextSenderSeq();
}
int FixClient::NextTargetSeq() const {
  return impl_->NextTargetSeq();
}

FixClient::Match OfType(const std::string& type) {
  return [type](const FixMessage& message) { return message.type == type; };
}

FixClient::Match OfType(const std::string& type, int tag, const std::string& value) {
  return [type, tag, value](const FixMessage& message) {
    return message.type == type && message.Get(tag) == value;
  };
}

}  // namespace testing
}  // namespace zve
